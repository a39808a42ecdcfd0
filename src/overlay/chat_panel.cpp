/*
 * Turns window `main` into a side panel and later gives it back its earlier frame, with both steps
 * on the main thread. present_overlay saves the frame once, marks the control's id as presented,
 * reshapes the window and tells the page. reset_overlay_presentation moves the saved frame to
 * previous_main_frame and posts publish_native_frame, which does the restoring. frame_epoch ties
 * these steps together: each new presentation or effective reset raises it, so a restore posted
 * earlier can tell that it is out of date. The shared state is read and changed under its lock,
 * but window calls that reshape or restore run outside it.
 */
#include "overlay/chat_panel.hpp"

#include <algorithm>
#include <utility>

#include "common/window_minimum.hpp"
#include "config/window_labels.hpp"
#include "framework/main_thread.hpp"
#include "overlay/geometry_placement.hpp"
#include "overlay/geometry_units.hpp"

namespace qm::overlay {

namespace {

// Upper limit for the panel's minimum width and height; a smaller panel lowers the minimum to its
// own size.
constexpr double panel_min_ceiling = 320;  // logical pixels

// The monitor under the mouse cursor, else the primary one.
std::optional<fw::Monitor> presentation_monitor(fw::AppHandle& app) {
  if (auto cursor = app.cursor_position()) {
    if (auto monitor = app.monitor_from_point(cursor.value().x, cursor.value().y)) return monitor;
  }
  return app.primary_monitor();
}

// Window `main`'s current frame; the first failing read gives its error.
Result<SavedMainWindow> read_frame(const fw::Window& main) {
  auto position = main.outer_position();
  if (!position) return position.error();
  auto size = main.inner_size();
  if (!size) return size.error();
  SavedMainWindow frame;
  frame.outer_x = position.value().x;
  frame.outer_y = position.value().y;
  frame.inner_width = size.value().width;
  frame.inner_height = size.value().height;
  // Each getter is paired with the field it fills, so a new flag needs only a new row here.
  const std::pair<Result<bool> (fw::Window::*)() const, bool SavedMainWindow::*> flags[] = {
      {&fw::Window::is_visible, &SavedMainWindow::visible},
      {&fw::Window::is_minimized, &SavedMainWindow::minimized},
      {&fw::Window::is_maximized, &SavedMainWindow::maximized},
      {&fw::Window::is_fullscreen, &SavedMainWindow::fullscreen},
      {&fw::Window::is_decorated, &SavedMainWindow::decorated},
      {&fw::Window::is_always_on_top, &SavedMainWindow::always_on_top},
  };
  for (const auto& [getter, field] : flags) {
    auto value = (main.*getter)();
    if (!value) return value.error();
    frame.*field = value.value();
  }
  return frame;
}

// Window `main` as the panel, in the order the window manager needs: out of
// full screen and maximized first, or it ignores the size and position.
Result<void> make_panel(fw::Window& main, const fw::PhysicalRect& panel, double scale, bool keep_geometry) {
  if (auto r = main.set_fullscreen(false); !r) return r;
  if (auto r = main.unmaximize(); !r) return r;
  // The minimum must not exceed the panel itself, or the size set below could not take effect: a
  // panel 300 logical pixels wide gets a minimum width of 300, one 500 wide gets 320.
  const fw::LogicalSize minimum{std::min(geometry::css_from_physical(panel.size.width, scale), panel_min_ceiling),
                                std::min(geometry::css_from_physical(panel.size.height, scale), panel_min_ceiling)};
  if (auto r = main.set_min_size(fw::Size{minimum}); !r) return r;
  if (auto r = main.set_decorations(false); !r) return r;
  if (auto r = main.set_always_on_top(true); !r) return r;
  if (auto r = main.set_visible_on_all_workspaces(true); !r) return r;
  // The state flags above are applied again even for a kept panel; only its size and place are
  // left as they are.
  if (keep_geometry) return {};
  if (auto r = main.set_size(fw::Size{panel.size}); !r) return r;
  return main.set_position(fw::Position{panel.position});
}

// The minimum setup gives window `main` on the monitor the saved frame comes
// back to: the design minimum reduced to that work area, so that a small
// screen never makes the window larger than itself. None without a monitor.
std::optional<fw::PhysicalSize> restored_min_size(fw::AppHandle& app, const SavedMainWindow& saved) {
  // The frame's centre picks the monitor, so a window that straddles two goes with the one holding
  // its middle. With x 100 and width 800 the centre is at 500. The sum is done in double, which
  // avoids integer overflow.
  const double centre_x = double(saved.outer_x) + saved.inner_width / 2.0;
  const double centre_y = double(saved.outer_y) + saved.inner_height / 2.0;
  auto monitor = app.monitor_from_point(centre_x, centre_y);
  if (!monitor) monitor = app.primary_monitor();
  if (!monitor) return std::nullopt;
  const double s = monitor->scale_factor;
  const fw::PhysicalSize area = monitor->work_area.size;
  if (!geometry::usable_scale(s) || area.width == 0 || area.height == 0) return std::nullopt;
  // A saved width or height of 0 is passed on as 1.
  const MinimumSize minimum = design_minimum_size(area.width, area.height, s, std::max(saved.inner_width, 1u),
                                                  std::max(saved.inner_height, 1u));
  return fw::PhysicalSize{minimum.width, minimum.height};
}

// The saved frame back on window `main`; each failure is passed over. Size
// and position go first: the window manager keeps them as the frame to
// return to from a later maximize or full screen.
void restore_frame(fw::AppHandle& app, fw::Window& main, const SavedMainWindow& saved) {
  (void)main.hide();
  (void)main.set_always_on_top(saved.always_on_top);
  (void)main.set_visible_on_all_workspaces(false);
  (void)main.set_decorations(saved.decorated);
  (void)main.set_size(fw::Size{fw::PhysicalSize{saved.inner_width, saved.inner_height}});
  (void)main.set_position(fw::Position{fw::PhysicalPosition{saved.outer_x, saved.outer_y}});
  // This replaces the panel's own minimum. Without a usable monitor the panel's minimum stays in
  // force.
  if (auto minimum = restored_min_size(app, saved)) (void)main.set_min_size(fw::Size{*minimum});
  if (saved.maximized) (void)main.maximize();
  if (saved.fullscreen) (void)main.set_fullscreen(true);
  if (saved.visible) (void)main.show();
  // Minimizing comes last, after the show that would otherwise undo it.
  if (saved.minimized) (void)main.minimize();
}

// The epoch is a parameter, not read from the state here, so that the page gets the value taken
// under the lock in present_overlay.
json::Value active_frame(const State& state, const std::string& kind, std::uint64_t epoch, const std::string& id) {
  return {{"version", 1}, {"active", true},   {"kind", kind}, {"windowLifetime", state.window_lifetime},
          {"frameEpoch", epoch}, {"frameId", id}};
}

json::Value inactive_frame(const State& state) {
  return {{"version", 1}, {"active", false}, {"windowLifetime", state.window_lifetime}};
}

}  // namespace

// Runs as a job posted by present_surface. A failure after the state has been marked is not undone
// here: presented_frame_id already holds the id, and the caller's reset_if_frame_owned finds it
// and restores the window.
void present_overlay(fw::AppHandle& app, PresentSender answer, const std::string& surface, const std::string& id) {
  fw::require_main_thread(app);
  auto state = app.state().try_get<State>();
  auto main = app.get_window(config::main_window);
  if (!state || !main) {
    answer.send(false);
    return;
  }
  auto monitor = presentation_monitor(app);
  if (!monitor) {
    answer.send(false);
    return;
  }

  bool keep = false;
  std::uint64_t epoch = 0;
  std::optional<std::int32_t> bar_bottom;
  {
    auto inner = state->inner.lock();
    // The job may run late. If its control gave up or a newer one has put its own id here, the
    // window must stay untouched. The lock is released before the answer is sent.
    if (inner->pending_frame_id != id) {
      inner.unlock();
      answer.send(false);
      return;
    }
    // A chat panel that was confirmed and had a layout accepted keeps its geometry when chat is
    // presented again. This must be worked out before the lines below clear the fields it reads.
    keep = surface == "chat" && inner->chat_confirmed && inner->saved_main_frame &&
           inner->saved_main_frame->kind == "chat" && inner->accepted_chat_layout;
    // Makes a restore that is already posted stale: one posted with epoch 8 does nothing once this
    // has made it 9.
    inner->frame_epoch += 1;
    // A frame still waiting to be restored is taken back. The window may still have the panel's
    // shape at this point, so reading it afresh would save the panel as the user's own frame.
    if (!inner->saved_main_frame) inner->saved_main_frame = std::exchange(inner->previous_main_frame, std::nullopt);
    if (!inner->saved_main_frame) {
      auto frame = read_frame(*main);
      if (!frame) {
        inner.unlock();
        answer.send(frame.error());
        return;
      }
      inner->saved_main_frame = std::move(frame.value());
    }
    inner->saved_main_frame->kind = surface;
    // The confirmation and layouts of the last presentation end here; finish_presented_control
    // confirms this one after the page's acknowledgement.
    inner->chat_confirmed = false;
    inner->presented_frame_id = id;
    inner->main_front = false;
    inner->accepted_chat_layout.reset();
    inner->published_chat_frame.reset();
    inner->native_layout.reset();
    epoch = inner->frame_epoch;
    bar_bottom = geometry::chat_panel_edge(*monitor, inner->requested_width);
  }

  // Without an edge from the chat panel geometry, the panel starts from the top of the work area.
  const std::int32_t edge = bar_bottom ? *bar_bottom : monitor->work_area.position.y;
  auto panel = geometry::side_panel_rect(*monitor, edge);
  if (!panel) {
    answer.send(false);
    return;
  }
  if (auto made = make_panel(*main, *panel, monitor->scale_factor, keep); !made) {
    answer.send(made.error());
    return;
  }
  // The page is told only once the window has its panel shape, so a failed reshape sends it no
  // active frame.
  if (auto told = main->eval(native_frame_script(active_frame(*state, surface, epoch, id))); !told) {
    answer.send(told.error());
    return;
  }
  answer.send(true);
}

// Clears the presentation's ids and layouts even when no frame is saved, but then stops before
// raising the epoch, since there is nothing to restore. A second reset in a row therefore posts no
// second job.
void reset_overlay_presentation(fw::AppHandle& app) {
  fw::require_main_thread(app);
  auto state = app.state().try_get<State>();
  if (!state) return;
  SavedMainWindow saved;
  std::uint64_t epoch = 0;
  {
    auto inner = state->inner.lock();
    inner->chat_confirmed = false;
    inner->presented_frame_id.reset();
    inner->pending_frame_id.reset();
    inner->accepted_chat_layout.reset();
    inner->published_chat_frame.reset();
    auto taken = std::exchange(inner->saved_main_frame, std::nullopt);
    if (!taken) return;
    saved = std::move(*taken);
    // The copy stays until the restore has run, so that a presentation starting in between can
    // take it back.
    inner->previous_main_frame = saved;
    inner->frame_epoch += 1;
    epoch = inner->frame_epoch;
  }
  auto main = app.get_window(config::main_window);
  if (!main) return;
  (void)app.post_to_main([weak = app.weak_handle(), main, epoch, saved] {
    if (auto handle = weak.lock()) publish_native_frame(*handle, *main, epoch, saved);
  });
}

void publish_native_frame(fw::AppHandle& app, fw::Window& main, std::uint64_t frame_epoch,
                          const SavedMainWindow& saved) {
  fw::require_main_thread(app);
  auto state = app.state().try_get<State>();
  if (!state) return;
  // The job owns the window only while its epoch is current and no presentation has saved a frame.
  const auto still_ours = [&](const OverlayInner& inner) {
    return inner.frame_epoch == frame_epoch && !inner.saved_main_frame;
  };
  // The lock lasts only for this test, so the script and the window calls below run without it.
  if (!still_ours(*state->inner.lock())) return;
  (void)main.eval(native_frame_script(inactive_frame(*state)));
  restore_frame(app, main, saved);
  auto inner = state->inner.lock();
  // Checked again because the lock was free during the restore; the stored copy is dropped only if
  // it still belongs to this job.
  if (still_ours(*inner)) inner->previous_main_frame.reset();
}

bool optional_id_matches(const std::optional<std::string>& a, const std::optional<std::string>& b,
                         const std::string& id) {
  // With a "native:4" and b "native:5", id "native:4" does not match: a newer control is already
  // waiting, and the older one must leave the frame alone.
  return a && *a == id && (!b || *b == id);
}

std::string native_frame_script(const json::Value& frame) {
  auto text = json::write(frame);
  // The optional call does nothing on a page that has not defined the function. A frame that
  // cannot be written as JSON is sent as null.
  return "window.__quillmarTarnNativeFrame?.(" + (text ? text.value() : std::string("null")) + ");";
}

}  // namespace qm::overlay
