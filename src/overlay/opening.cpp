/*
 * Brings the assistant forward on request and clears it away when the main page changes. Opening
 * goes by the mode in the last stored snapshot: with none, or "unavailable", window `main` comes
 * forward; otherwise the overlay is placed and a runtime task sends the open control. Resetting
 * empties the shared State under its lock, then answers waiting controls, stops capture and hides
 * the overlay.
 */
#include "overlay/opening.hpp"

#include <map>
#include <optional>
#include <string>

#include "capture/capture.hpp"
#include "config/window_labels.hpp"
#include "framework/main_thread.hpp"
#include "overlay/chat_panel.hpp"
#include "overlay/controls.hpp"
#include "overlay/messages.hpp"
#include "overlay/origin.hpp"
#include "overlay/overlay_placement.hpp"
#include "overlay/state.hpp"

namespace qm::overlay {

namespace {


}  // namespace

void open_tarn_overlay(fw::AppHandle& app, bool voice) {
  fw::require_main_thread(app);
  auto state = app.state().try_get<State>();
  if (!state) return;
  std::optional<std::string> mode;
  {
    auto inner = state->inner.lock();
    // The text is copied because the pointer leads into the snapshot, which may be replaced once
    // the lock is released.
    if (const std::string* text = inner->snapshot ? json::get_string(*inner->snapshot, "mode") : nullptr) mode = *text;
  }
  // Nothing the page said makes the assistant available: only window `main` comes forward.
  if (!mode || *mode == "unavailable") {
    reset_overlay_presentation(app);
    if (auto main = app.get_window(config::main_window)) {
      (void)main->unminimize();
      (void)main->show();
      (void)main->set_focus();
    }
    return;
  }
  state->inner.lock()->overlay_wanted = true;
  if (auto overlay = app.get_window(config::overlay_window)) {
    // Success alone is not enough: a value of false means the overlay was hidden or left alone,
    // and showing it would undo that.
    if (auto placed = relayout_from_presentation(app); placed && placed.value()) {
      (void)overlay->show();
      (void)overlay->set_focus();
    }
  }
  // The weak handle keeps a queued task from holding the app alive; if the app is gone, nothing is
  // sent.
  app.runtime().spawn([weak = app.weak_handle(), voice] {
    if (auto handle = weak.lock()) send_open_control(*handle, voice);
  });
}

void send_open_control(fw::AppHandle& app, bool voice) {
  (void)dispatch_native_control(app, ControlInput{voice ? "tarn.voice.open" : "tarn.chat.open", std::nullopt,
                                                  std::nullopt});
}

void reset_overlay_for_page_change(fw::AppHandle& app) {
  fw::require_main_thread(app);
  auto state = app.state().try_get<State>();
  if (!state) return;
  const std::uint64_t revision = state->next_revision();
  std::map<std::string, AckSender> waiting;
  {
    auto inner = state->inner.lock();
    // apply_page_state drops reads numbered at or below this, so an older read cannot bring the
    // cleared state back.
    inner->applied_revision = revision;
    inner->snapshot.reset();
    inner->actor_id.reset();
    inner->native_layout.reset();
    inner->accepted_chat_layout.reset();
    inner->published_chat_frame.reset();
    inner->main_front = false;
    inner->presentation = nullptr;
    // Swapping empties the shared map under the lock, so the answers go out after it is released
    // and no later acknowledgement finds these senders.
    waiting.swap(inner->pending_acks);
  }
  for (auto& [id, sender] : waiting) {
    (void)sender.send(json::Value{{"id", id}, {"ok", false}, {"message", messages::page_changed}});
  }
  capture::stop_capture_on_exit(app);
  reset_overlay_presentation(app);
  if (auto overlay = app.get_window(config::overlay_window)) (void)overlay->hide();
}

bool overlay_navigation_filter(const std::string& url) { return is_overlay_page_address(url); }

}  // namespace qm::overlay
