#include "overlay/chat_panel.hpp"

#include "config/window_labels.hpp"
#include "overlay/state.hpp"

namespace qm::overlay {

// The panel's window operations (monitor, saved frame, side-panel rectangle,
// NativeFrame script) come with the chat panel itself; until then a control's
// surface is recorded as presented in place and window `main` keeps its frame.
void present_overlay(fw::AppHandle& app, PresentSender answer, const std::string& surface, const std::string& id) {
  (void)surface;
  auto state = app.state().try_get<State>();
  if (!state || !app.get_window(config::main_window)) {
    answer.send(false);
    return;
  }
  {
    auto inner = state->inner.lock();
    if (inner->pending_frame_id != id) {
      inner.unlock();
      answer.send(false);
      return;
    }
    inner->chat_confirmed = false;
    inner->presented_frame_id = id;
    inner->main_front = false;
  }
  answer.send(true);
}

void reset_overlay_presentation(fw::AppHandle& app) {
  auto state = app.state().try_get<State>();
  if (!state) return;
  std::optional<SavedMainWindow> saved;
  {
    auto inner = state->inner.lock();
    inner->chat_confirmed = false;
    inner->presented_frame_id.reset();
    inner->pending_frame_id.reset();
    inner->accepted_chat_layout.reset();
    inner->published_chat_frame.reset();
    saved = std::exchange(inner->saved_main_frame, std::nullopt);
  }
  // Nothing saves a frame yet, so there is nothing to give back.
  (void)saved;
}

bool optional_id_matches(const std::optional<std::string>& a, const std::optional<std::string>& b,
                         const std::string& id) {
  return a && *a == id && (!b || *b == id);
}

}  // namespace qm::overlay
