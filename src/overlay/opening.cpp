#include "overlay/opening.hpp"

#include <map>

#include "config/window_labels.hpp"
#include "overlay/chat_panel.hpp"
#include "overlay/later_steps.hpp"
#include "overlay/state.hpp"

namespace qm::overlay {

namespace {

constexpr const char* page_changed_text = "The Quillmar page changed. Reopen Tarn before trying again.";

}  // namespace

// Opening the overlay comes with the overlay page and its placement.
void open_tarn_overlay(fw::AppHandle&, bool) {}

void reset_overlay_for_page_change(fw::AppHandle& app) {
  auto state = app.state().try_get<State>();
  if (!state) return;
  const std::uint64_t revision = state->next_revision();
  std::map<std::string, AckSender> waiting;
  {
    auto inner = state->inner.lock();
    inner->applied_revision = revision;
    inner->snapshot.reset();
    inner->actor_id.reset();
    inner->native_layout.reset();
    inner->accepted_chat_layout.reset();
    inner->published_chat_frame.reset();
    inner->main_front = false;
    inner->presentation = nullptr;
    waiting.swap(inner->pending_acks);
  }
  for (auto& [id, sender] : waiting) {
    (void)sender.send(json::Value{{"id", id}, {"ok", false}, {"message", page_changed_text}});
  }
  stop_capture_on_page_change(app);
  reset_overlay_presentation(app);
  if (auto overlay = app.get_window(config::overlay_window)) (void)overlay->hide();
}

}  // namespace qm::overlay
