/*
 * Applies the page's layout request to window `main` and reports the outcome back to the page. A
 * request is matched against the overlay's state, mapped onto the monitor's canvas, matched again,
 * recorded as accepted, and only then applied to the window. Publishing reads the window afresh
 * and names the accepted revision only if the window really has that rectangle. The state lock
 * guards the frame, account, accepted layout and last published frame, and is released around
 * window calls.
 */
#include "overlay/managed_chat_layout.hpp"

#include <optional>
#include <string>

#include "config/window_labels.hpp"
#include "framework/main_thread.hpp"
#include "overlay/chat_panel.hpp"
#include "overlay/geometry_layout.hpp"

namespace qm::overlay {

namespace {

// Copies the fields out of the state, so the caller must hold the overlay's lock while this runs.
geometry::ChatFrameFacts facts_of(const OverlayInner& inner, const std::string& window_lifetime) {
  geometry::ChatFrameFacts facts;
  facts.window_lifetime = window_lifetime;
  facts.chat_confirmed = inner.chat_confirmed;
  facts.saved_frame_is_chat = inner.saved_main_frame && inner.saved_main_frame->kind == "chat";
  facts.frame_epoch = inner.frame_epoch;
  facts.presented_frame_id = inner.presented_frame_id;
  facts.pending_frame_id = inner.pending_frame_id;
  facts.actor_id = inner.actor_id;
  return facts;
}

// The window's current monitor; none when the platform has none or fails.
std::optional<fw::Monitor> window_monitor(const fw::Window& window) {
  auto monitor = window.current_monitor();
  if (!monitor) return std::nullopt;
  return monitor.value();
}

// The accepted layout counts only while it is this frame's, this account's,
// this canvas's, and the window still has its rectangle as the toolkit can
// place it.
std::uint64_t accepted_revision(const OverlayInner& inner, const geometry::ChatCanvas& canvas,
                                fw::PhysicalPosition outer, fw::PhysicalSize size) {
  // Layout revisions start at 1, which leaves 0 free to mean that no accepted layout applies.
  if (!inner.accepted_chat_layout) return 0;
  const AcceptedChatLayout& accepted = *inner.accepted_chat_layout;
  const fw::PhysicalRect layout{{accepted.x, accepted.y}, {accepted.width, accepted.height}};
  const bool current = accepted.frame_epoch == inner.frame_epoch && inner.presented_frame_id == accepted.frame_id &&
                       inner.actor_id == accepted.actor_id && accepted.canvas_id == canvas.id &&
                       geometry::reached_on_grid(fw::PhysicalRect{outer, size}, layout, canvas.scale);
  return current ? accepted.revision : 0;
}

}  // namespace

bool match_native_chat_layout(const OverlayInner& inner, const json::Value& native_chat_layout,
                              const std::string& window_lifetime) {
  return geometry::match_native_chat_layout(facts_of(inner, window_lifetime), native_chat_layout);
}

// Takes the lock itself; the temporary guard lives until the return expression is done, so the
// state cannot change during the match. Code already holding the lock uses the other form.
bool match_native_chat_layout(fw::AppHandle& app, const json::Value& native_chat_layout) {
  auto state = app.state().try_get<State>();
  if (!state) return false;
  return match_native_chat_layout(*state->inner.lock(), native_chat_layout, state->window_lifetime);
}

void apply_managed_chat_layout(fw::AppHandle& app, const json::Value& native_chat_layout) {
  fw::require_main_thread(app);
  auto state = app.state().try_get<State>();
  if (!state) return;
  std::uint64_t epoch = 0;
  std::uint64_t revision = 0;
  std::string frame_id;
  std::string actor_id;
  double requested_width = 0;
  {
    // This block copies out what is needed and then drops the lock, so the window and monitor are
    // queried without it.
    auto inner = state->inner.lock();
    if (!match_native_chat_layout(*inner, native_chat_layout, state->window_lifetime)) return;
    // This dereference and those of the frame and actor ids below rely on a successful match
    // implying that all three are present.
    revision = *geometry::layout_revision(native_chat_layout);
    const auto& accepted = inner->accepted_chat_layout;
    // Within one epoch revisions must rise: after 5 is accepted, 4 and 5 are ignored and 6 goes
    // on. A new epoch may start again from a lower number.
    if (accepted && accepted->frame_epoch == inner->frame_epoch && accepted->revision >= revision) return;
    epoch = inner->frame_epoch;
    frame_id = *inner->presented_frame_id;
    actor_id = *inner->actor_id;
    requested_width = inner->requested_width;
  }

  auto main = app.get_window(config::main_window);
  if (!main) return;
  auto monitor = window_monitor(*main);
  if (!monitor) return;
  auto mapped = geometry::map_native_chat_layout(*monitor, requested_width, native_chat_layout);
  if (!mapped) return;

  {
    auto inner = state->inner.lock();
    // The lock was free during the window queries, so the frame or account may have changed; a
    // layout mapped for the earlier state must not be recorded.
    if (!match_native_chat_layout(*inner, native_chat_layout, state->window_lifetime) || inner->frame_epoch != epoch) {
      return;
    }
    const fw::PhysicalRect& r = mapped->rect;
    // Recorded before the window moves. This does not claim success to the page, because
    // accepted_revision also compares the window's actual rectangle.
    inner->accepted_chat_layout = AcceptedChatLayout{frame_id, actor_id,      mapped->canvas_id, epoch,
                                                     revision, r.position.x, r.position.y,     r.size.width,
                                                     r.size.height};
  }

  // The minimum goes first so that a larger one set earlier does not hold back the new size. A
  // failing step skips the rest, including the publish.
  if (!main->set_min_size(fw::Size{geometry::layout_minimum_size(mapped->rect, mapped->scale)})) return;
  if (!main->set_size(fw::Size{mapped->rect.size})) return;
  if (!main->set_position(fw::Position{mapped->rect.position})) return;
  publish_chat_layout_frame(app);
}

// Safe to call repeatedly: it builds the whole frame from current state and sends it only on a
// difference. It gives up silently when the window, its monitor, size or position cannot be read.
void publish_chat_layout_frame(fw::AppHandle& app) {
  fw::require_main_thread(app);
  auto state = app.state().try_get<State>();
  if (!state) return;
  auto main = app.get_window(config::main_window);
  if (!main) return;
  auto monitor = window_monitor(*main);
  auto size = main->inner_size();
  auto outer = main->outer_position();
  if (!monitor || !size || !outer) return;

  // Declared outside the locked block so that the script runs in the page after the lock is
  // released.
  json::Value frame;
  {
    auto inner = state->inner.lock();
    if (!inner->saved_main_frame || inner->saved_main_frame->kind != "chat" || !inner->presented_frame_id ||
        !optional_id_matches(inner->presented_frame_id, inner->pending_frame_id, *inner->presented_frame_id)) {
      return;
    }
    auto canvas = geometry::chat_canvas(*monitor, inner->requested_width);
    if (!canvas) return;
    // Computed anew for each frame, so once the window leaves the accepted rectangle or its canvas
    // changes, the page is told 0.
    const std::uint64_t revision = accepted_revision(*inner, *canvas, outer.value(), size.value());
    frame = geometry::chat_native_frame(state->window_lifetime, inner->frame_epoch, *inner->presented_frame_id,
                                        geometry::managed_host_block(*canvas, outer.value(), size.value(), revision));
    // The frame carries the window's rectangle and the revision, so a move or a newly reached
    // layout counts as a difference while a repeated call with nothing changed sends nothing.
    if (inner->published_chat_frame && json::exact_equal(*inner->published_chat_frame, frame)) return;
    inner->published_chat_frame = frame;
  }
  (void)main->eval(native_frame_script(frame));
}

}  // namespace qm::overlay
