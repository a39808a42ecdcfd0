#include "overlay/page_state.hpp"

#include <vector>

#include "capture/intake.hpp"
#include "capture/setup.hpp"
#include "config/window_labels.hpp"
#include "overlay/chat_panel.hpp"
#include "overlay/managed_chat_layout.hpp"
#include "overlay/opening.hpp"
#include "overlay/origin.hpp"
#include "overlay/overlay_placement.hpp"

namespace qm::overlay {

namespace {

constexpr std::size_t command_ack_limit = 32;

bool is_exact_integer_one(const json::Value& value) {
  return value.is_number_integer() && value.get<std::int64_t>() == 1;
}

std::string snapshot_script(const json::Value& snapshot) {
  auto text = json::write(snapshot);
  return "window.__quillmarTarnOverlaySnapshot && window.__quillmarTarnOverlaySnapshot(" +
         (text ? text.value() : std::string("null")) + ");";
}

std::string setup_script(const json::Value& view) {
  auto text = json::write(view);
  return "window.__quillmarTarnOverlaySetup?.(" + (text ? text.value() : std::string("null")) + ");";
}

// Sends a copy of `ack` to the control waiting under its `id`, if one waits.
void resolve_ack(OverlayInner& inner, const json::Value& ack, std::vector<AckSender>& used) {
  const std::string* id = json::get_string(ack, "id");
  if (!id) return;
  auto sender = take_pending_ack(inner.pending_acks, *id);
  if (!sender) return;
  (void)sender->send(ack);
  used.push_back(std::move(*sender));
}

const char* surface_key(const std::string& kind) {
  if (kind == "chat") return "chatExpanded";
  if (kind == "call") return "callExpanded";
  return "approvalsOpen";
}

// The page closed the surface that was presented for a confirmed control.
void confirm_surface(fw::AppHandle& app, State& state, const json::Value& value, const std::string& kind) {
  {
    auto inner = state.inner.lock();
    if (!inner->presented_frame_id ||
        !optional_id_matches(inner->presented_frame_id, inner->pending_frame_id, *inner->presented_frame_id)) {
      return;
    }
  }
  bool closed = json::get_bool(json::get(value, "presentation"), surface_key(kind)) == false;
  if (kind == "chat" && closed) {
    const json::Value& layout = json::get(value, "nativeChatLayout");
    if (match_native_chat_layout(app, layout) && json::get_bool(layout, "hasChildren") == true) closed = false;
  }
  if (closed) reset_overlay_presentation(app);
}

}  // namespace

std::optional<AckSender> take_pending_ack(std::map<std::string, AckSender>& pending_acks, const std::string& id) {
  auto entry = pending_acks.find(id);
  if (entry == pending_acks.end()) return std::nullopt;
  AckSender sender = std::move(entry->second);
  pending_acks.erase(entry);
  return sender;
}

void apply_page_state(fw::AppHandle& app, const json::Value& value, std::uint64_t revision) {
  auto state = app.state().try_get<State>();
  if (!state) return;

  // Stale reads change nothing.
  {
    auto inner = state->inner.lock();
    if (revision <= inner->applied_revision) return;
    inner->applied_revision = revision;
  }

  auto main = app.get_window(config::main_window);
  if (!main || !webview_has_trusted_origin(*main)) {
    reset_overlay_for_page_change(app);
    return;
  }
  const json::Value& page_snapshot = json::get(value, "snapshot");
  if (!is_exact_integer_one(json::get(page_snapshot, "version"))) {
    reset_overlay_for_page_change(app);
    return;
  }
  json::Value snapshot = page_snapshot;

  capture::check_setup_expiry(app);
  capture::file_capture_requests(app, value);

  // A set-up of another account is cancelled.
  const json::Value& page_actor = json::get(value, "actorId");
  auto setup = capture::pending_setup_view(app);
  if (setup) {
    const json::Value& setup_actor = json::get(*setup, "actorId");
    const bool same = (setup_actor.is_string() && page_actor.is_string() && setup_actor == page_actor) ||
                      (!setup_actor.is_string() && !page_actor.is_string());
    if (!same) {
      const std::string* id = json::get_string(*setup, "id");
      const std::string* actor = json::get_string(*setup, "actorId");
      if (id && actor) (void)capture::prepare_recording_setup(app, *id, *actor, std::nullopt, false);
      setup.reset();
    }
  }

  bool wanted = false;
  bool not_call = true;
  std::optional<std::string> confirmed_kind;
  std::vector<AckSender> used;  // released after the lock
  {
    auto inner = state->inner.lock();
    snapshot["sequence"] = revision;
    inner->snapshot = snapshot;
    inner->actor_id = page_actor.is_string() ? std::optional<std::string>(page_actor.get<std::string>()) : std::nullopt;
    const json::Value& layout = json::get(value, "nativeLayout");
    inner->native_layout = layout.is_object() ? std::optional<json::Value>(layout) : std::nullopt;
    inner->presentation = json::get(value, "presentation");

    const json::Value& last_ack = json::get(value, "lastAck");
    resolve_ack(*inner, last_ack, used);
    const json::Value& command_acks = json::get(value, "commandAcks");
    if (command_acks.is_array() && !command_acks.empty() && command_acks.size() <= command_ack_limit) {
      for (const auto& ack : command_acks) resolve_ack(*inner, ack, used);
    }

    const std::string* mode = json::get_string(snapshot, "mode");
    if (mode && (*mode == "conflict" || *mode == "tarn_call" || *mode == "meeting_recording")) {
      inner->overlay_wanted = true;
    }
    if (inner->main_front && json::get_bool(inner->presentation, "callExpanded") == true) {
      not_call = false;
    } else if (inner->saved_main_frame && inner->saved_main_frame->kind == "call") {
      not_call = false;
    }
    if (setup) inner->overlay_wanted = true;
    wanted = inner->overlay_wanted;
    if (inner->chat_confirmed && inner->saved_main_frame) confirmed_kind = inner->saved_main_frame->kind;
  }
  used.clear();

  apply_managed_chat_layout(app, json::get(value, "nativeChatLayout"));
  publish_chat_layout_frame(app);

  if (auto overlay = app.get_window(config::overlay_window)) {
    // Until the overlay is first wanted it is never shown, and its page,
    // loaded by the first script, would cost a web process for nothing.
    if (wanted) {
      (void)overlay->eval(snapshot_script(snapshot));
      (void)overlay->eval(setup_script(setup ? *setup : json::Value(nullptr)));
    }
    bool shown = false;
    if (wanted && (not_call || setup)) {
      auto placed = relayout_from_presentation(app);
      shown = placed.ok() && placed.value();
    }
    if (shown) {
      (void)overlay->show();
    } else {
      (void)overlay->hide();
    }
  }

  if (confirmed_kind) confirm_surface(app, *state, value, *confirmed_kind);
}

}  // namespace qm::overlay
