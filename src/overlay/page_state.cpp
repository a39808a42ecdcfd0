/*
 * Applies one decoded read of the main page to the shared State and then to the windows. Stale
 * reads are dropped first; a lost or untrusted page, or a read without a snapshot, resets the
 * overlay and ends there. Otherwise capture requests are filed, the new values are stored and
 * waiting controls answered under one lock. Layout, scripts and showing or hiding follow after its
 * release, using copies taken under it.
 */
#include "overlay/page_state.hpp"

#include <vector>

#include "capture/capture.hpp"
#include "config/window_labels.hpp"
#include "framework/main_thread.hpp"
#include "overlay/chat_panel.hpp"
#include "overlay/managed_chat_layout.hpp"
#include "overlay/opening.hpp"
#include "overlay/origin.hpp"
#include "overlay/overlay_placement.hpp"
#include "overlay/visibility.hpp"

namespace qm::overlay {

namespace {

// The guard makes the script do nothing on a page that has not defined the function yet. A
// snapshot that cannot be written is sent as null.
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
void resolve_ack(OverlayInner& inner, const CommandAck& ack, std::vector<AckSender>& used) {
  // Taking the sender out of the map means a control is answered once: if the same id is both the
  // last acknowledgement and in the list, the second finds nothing.
  auto sender = take_pending_ack(inner.pending_acks, ack.id);
  if (!sender) return;
  (void)sender->send(ack.value);
  used.push_back(std::move(*sender));
}

const char* surface_key(const std::string& kind) {
  if (kind == "chat") return "chatExpanded";
  if (kind == "call") return "callExpanded";
  // Any kind other than "chat" or "call" is read as approvals.
  return "approvalsOpen";
}

// The page closed the surface that was presented for a confirmed control.
void confirm_surface(fw::AppHandle& app, State& state, const PageAssistantState& page, const std::string& kind) {
  {
    auto inner = state.inner.lock();
    // Goes on only if a frame has been presented and its id agrees with the pending one; otherwise
    // the page's flags are not taken as being about this presentation.
    if (!inner->presented_frame_id ||
        !optional_id_matches(inner->presented_frame_id, inner->pending_frame_id, *inner->presented_frame_id)) {
      return;
    }
  }
  bool closed = json::get_bool(page.presentation, surface_key(kind)) == false;
  if (kind == "chat" && closed) {
    // A chat reported as closed keeps its panel while its matching layout still has children.
    const json::Value& layout = page.native_chat_layout;
    if (match_native_chat_layout(app, layout) && json::get_bool(layout, "hasChildren") == true) closed = false;
  }
  if (closed) reset_overlay_presentation(app);
}

}  // namespace

std::optional<AckSender> take_pending_ack(std::map<std::string, AckSender>& pending_acks, const std::string& id) {
  auto entry = pending_acks.find(id);
  if (entry == pending_acks.end()) return std::nullopt;
  // The sender is moved out before the erase, which destroys the entry.
  AckSender sender = std::move(entry->second);
  pending_acks.erase(entry);
  return sender;
}

void apply_page_state(fw::AppHandle& app, const PageAssistantState& page, std::uint64_t revision) {
  fw::require_main_thread(app);
  auto state = app.state().try_get<State>();
  if (!state) return;

  // Stale reads change nothing.
  {
    auto inner = state->inner.lock();
    // With 7 applied, reads 5 and 7 are dropped and 8 goes on. The number is recorded before the
    // checks below, so a read that ends in a reset is used up too.
    if (revision <= inner->applied_revision) return;
    inner->applied_revision = revision;
  }

  auto main = app.get_window(config::main_window);
  // The address is checked again at this point because the window may have moved to another page
  // since the read was taken.
  if (!main || !webview_has_trusted_origin(*main)) {
    reset_overlay_for_page_change(app);
    return;
  }
  if (!page.snapshot) {
    reset_overlay_for_page_change(app);
    return;
  }
  json::Value snapshot = *page.snapshot;

  capture::check_setup_expiry(app);
  capture::file_capture_requests(app, page.capture_requests, page.actor_id);

  // A set-up of another account is cancelled.
  auto setup = capture::pending_setup_view(app);
  if (setup) {
    const std::string* setup_actor = json::get_string(*setup, "actorId");
    // Having no account on both sides counts as the same. A set-up for "a" differs when the page
    // reports "b" or none.
    const bool same = setup_actor ? page.actor_id == *setup_actor : !page.actor_id;
    if (!same) {
      const std::string* id = json::get_string(*setup, "id");
      if (id && setup_actor) (void)capture::prepare_recording_setup(app, *id, *setup_actor, std::nullopt, false);
      // Clearing the local copy sends the overlay page a null set-up and stops this one from
      // making the overlay wanted.
      setup.reset();
    }
  }

  bool wanted = false;
  bool not_call = true;
  std::optional<std::string> confirmed_kind;
  std::vector<AckSender> used;  // released after the lock
  {
    auto inner = state->inner.lock();
    // The revision is stamped on the copy before it is stored, so the snapshot command and the
    // script below deliver the same sequence.
    snapshot["sequence"] = revision;
    inner->snapshot = snapshot;
    inner->actor_id = page.actor_id;
    inner->native_layout = page.native_layout;
    inner->presentation = page.presentation;

    if (page.last_ack) resolve_ack(*inner, *page.last_ack, used);
    for (const auto& ack : page.command_acks) resolve_ack(*inner, ack, used);

    // These checks take the State's inner part, so they must come after the new values are stored.
    // The wanted flag is set here but not cleared: once wanted, the overlay keeps receiving
    // scripts.
    if (is_visible_mode(*inner)) inner->overlay_wanted = true;
    not_call = is_not_call(*inner);
    if (setup) inner->overlay_wanted = true;
    wanted = inner->overlay_wanted;
    // The kind is copied out because it is used after the lock is gone.
    if (inner->chat_confirmed && inner->saved_main_frame) confirmed_kind = inner->saved_main_frame->kind;
  }
  used.clear();

  apply_managed_chat_layout(app, page.native_chat_layout);
  publish_chat_layout_frame(app);

  if (auto overlay = app.get_window(config::overlay_window)) {
    // Until the overlay is first wanted it is never shown, and its page,
    // loaded by the first script, would cost a web process for nothing.
    if (wanted) {
      (void)overlay->eval(snapshot_script(snapshot));
      (void)overlay->eval(setup_script(setup ? *setup : json::Value(nullptr)));
    }
    bool shown = false;
    // During a call the overlay stays hidden unless a recording set-up is waiting for an answer. A
    // failed placement also counts as not shown.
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

  // Called with the lock released, since confirm_surface takes it again and may reset the
  // presentation.
  if (confirmed_kind) confirm_surface(app, *state, page, *confirmed_kind);
}

}  // namespace qm::overlay
