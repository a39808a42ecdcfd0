/*
 * Works out a window's geometry as it changes state. Two sets are kept: the normal size and
 * position, and the current ones. Setters write the normal set and copy it to the current one only
 * when the window is neither maximized nor fullscreen; leaving those states copies it back.
 */
#include "framework/headless/window_model.hpp"

#include <algorithm>

#include "common/geometry.hpp"

namespace qm::fw::headless {
namespace {

// Each axis is raised on its own: 300x900 with a minimum of 400x300 gives 400x900.
PhysicalSize grow_to(PhysicalSize size, const std::optional<PhysicalSize>& min) {
  if (!min) return size;
  return {std::max(size.width, min->width), std::max(size.height, min->height)};
}

// Stops at 0, since an unsigned subtraction would wrap to a huge size.
PhysicalSize shrink_by(PhysicalSize size, PhysicalSize by) {
  return {size.width > by.width ? size.width - by.width : 0, size.height > by.height ? size.height - by.height : 0};
}

// Adds in double because a 32-bit sum could wrap before the conversion sees it.
PhysicalSize grow_by(PhysicalSize size, PhysicalSize by) {
  return {ceil_to_u32(static_cast<double>(size.width) + by.width), ceil_to_u32(static_cast<double>(size.height) + by.height)};
}

// Centred in `area`, but never left of or above it.
PhysicalPosition centred(const PhysicalRect& area, PhysicalSize outer) {
  auto axis = [](std::int32_t start, std::uint32_t room, std::uint32_t length) {
    // Room 1920 and length 800 give 560; length 2000 gives -40, raised to 0, so the excess hangs
    // over the far edge.
    const double offset = std::max(0.0, (static_cast<double>(room) - static_cast<double>(length)) / 2.0);
    return round_to_i32(static_cast<double>(start) + offset);
  };
  return {axis(area.position.x, area.size.width, outer.width), axis(area.position.y, area.size.height, outer.height)};
}

}  // namespace

WindowModel WindowModel::place(const WindowConfig& config, const std::optional<Monitor>& monitor, PhysicalSize frame) {
  WindowModel m;
  const double scale = monitor ? monitor->scale_factor : 1.0;
  m.creation_scale = scale;
  m.frame = frame;
  m.visible = config.visible;
  m.decorated = config.decorations;
  m.always_on_top = config.always_on_top;
  m.on_all_workspaces = config.visible_on_all_workspaces;
  m.focused = config.focused && config.visible;
  m.title = config.title;
  // Must come before normal_inner, which is raised to this minimum.
  if (config.min_inner_size) m.min_inner = to_physical(Size{*config.min_inner_size}, scale);
  m.normal_inner = grow_to(to_physical(Size{config.inner_size}, scale), m.min_inner);
  PhysicalPosition position{};
  if (monitor) {
    const PhysicalSize outer = grow_by(m.normal_inner, m.decorated ? m.frame : PhysicalSize{});
    position = config.center ? centred(monitor->work_area, outer) : monitor->work_area.position;
  }
  m.normal_position = position;
  m.inner = m.normal_inner;
  m.outer_position = position;
  return m;
}

PhysicalSize WindowModel::frame_now() const { return decorated && !fullscreen ? frame : PhysicalSize{}; }

PhysicalSize WindowModel::outer_size() const { return grow_by(inner, frame_now()); }

PhysicalPosition WindowModel::inner_position() const {
  const PhysicalSize f = frame_now();
  const std::uint32_t side = f.width / 2;
  // A frame of 16x39 gives side 8 and top 31; a frame lower than its side gives 0 instead of
  // wrapping.
  const std::uint32_t top = f.height > side ? f.height - side : 0;
  return PhysicalPosition{round_to_i32(static_cast<double>(outer_position.x) + side),
                          round_to_i32(static_cast<double>(outer_position.y) + top)};
}

void WindowModel::fill_work_area(const Monitor& monitor) {
  outer_position = monitor.work_area.position;
  inner = shrink_by(monitor.work_area.size, decorated ? frame : PhysicalSize{});
}

void WindowModel::restore_normal() {
  inner = normal_inner;
  outer_position = normal_position;
}

void WindowModel::hide() {
  visible = false;
  focused = false;
}

void WindowModel::minimize() {
  minimized = true;
  focused = false;
}

void WindowModel::maximize(const std::optional<Monitor>& monitor) {
  maximized = true;
  // While fullscreen only the flag is recorded; set_fullscreen(false) fills the work area later.
  if (!fullscreen && monitor) fill_work_area(*monitor);
}

void WindowModel::unmaximize() {
  maximized = false;
  if (!fullscreen) restore_normal();
}

void WindowModel::set_fullscreen(bool on, const std::optional<Monitor>& monitor) {
  fullscreen = on;
  if (on && monitor) {
    outer_position = monitor->bounds.position;
    inner = monitor->bounds.size;
  } else if (!on && maximized && monitor) {
    // fullscreen is already false here, so the window returns to its maximized place, not its
    // normal one.
    fill_work_area(*monitor);
  } else if (!on) {
    restore_normal();
  }
}

void WindowModel::set_size(PhysicalSize size) {
  normal_inner = grow_to(size, min_inner);
  if (normal()) inner = normal_inner;
}

void WindowModel::set_min_size(std::optional<PhysicalSize> size) {
  min_inner = size;
  // Only ever grows: lifting or lowering the minimum later does not bring back the smaller size.
  normal_inner = grow_to(normal_inner, size);
  if (normal()) inner = normal_inner;
}

void WindowModel::set_position(PhysicalPosition position) {
  normal_position = position;
  if (normal()) outer_position = position;
}

void WindowModel::center(const std::optional<Monitor>& monitor) {
  if (!monitor) return;
  // Tests decorated alone, not frame_now(), because the normal position is for a window out of
  // fullscreen, where the frame counts again.
  normal_position = centred(monitor->work_area, grow_by(normal_inner, decorated ? frame : PhysicalSize{}));
  if (normal()) outer_position = normal_position;
}

}  // namespace qm::fw::headless
