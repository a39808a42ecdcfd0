/*
 * Keeps a window's geometry snapshot plausible while GTK has yet to act on a request. A request
 * function writes the new size or position into the snapshot at once, marks it as expected and
 * returns the logical units for GTK. When the request reaches GTK, size_requested or
 * position_requested starts a grace period. Reports then go through reconcile, which holds on to
 * the expected value until a report matches it or the period ends. The functions take no lock
 * themselves.
 */
#include "framework/gtk/window_geometry.hpp"

#include <algorithm>

#include "common/geometry.hpp"
#include "framework/gtk/scale.hpp"

namespace qm::fw::gtk_backend {

namespace {

// Sums in 64 bits, so a negative delta does not wrap the unsigned size.
PhysicalSize plus(PhysicalSize size, std::int64_t dw, std::int64_t dh) {
  auto grow = [](std::uint32_t v, std::int64_t d) { return ceil_to_u32(double(std::int64_t(v) + d)); };
  return {grow(size.width, dw), grow(size.height, dh)};
}

PhysicalPosition plus(PhysicalPosition position, std::int64_t dx, std::int64_t dy) {
  return {round_to_i32(double(std::int64_t(position.x) + dx)), round_to_i32(double(std::int64_t(position.y) + dy))};
}

SizeRequest logical_size(PhysicalSize physical, int scale) {
  SizeRequest request;
  request.width = std::max(1, logical_length(physical.width, scale));
  request.height = std::max(1, logical_length(physical.height, scale));
  // Recomputed from the whole logical units, so it can differ from `physical`; this is the value a
  // later report is compared with.
  request.expected = physical_size(request.width, request.height, scale);
  return request;
}

// The inner size changes; the frame around the content keeps its size.
void set_inner_size(WindowSnapshot& s, PhysicalSize inner) {
  // Must run before inner_size changes, since the frame is the old difference: inner 800x600 in
  // outer 810x640, resized to 1000x700, gives outer 1010x740.
  s.outer_size = plus(inner, std::int64_t(s.outer_size.width) - s.inner_size.width,
                      std::int64_t(s.outer_size.height) - s.inner_size.height);
  s.inner_size = inner;
  s.expected_size = inner;
  // No grace period runs yet: until size_requested sets a real deadline, only a matching report
  // settles the size.
  s.size_deadline_us = INT64_MAX;
}

PhysicalSize at_least(PhysicalSize size, const std::optional<PhysicalSize>& min) {
  if (!min) return size;
  return {std::max(size.width, min->width), std::max(size.height, min->height)};
}

}  // namespace

// Drops any fraction and never returns less than 1: 1.75 gives 1, and so does 0.
int scale_of(const WindowSnapshot& s) { return std::max(1, static_cast<int>(s.scale_factor)); }

void frame_known(WindowSnapshot& s, const FrameExtents& frame) {
  s.outer_size = plus(s.inner_size, std::int64_t(frame.left) + frame.right, std::int64_t(frame.top) + frame.bottom);
  s.inner_position = plus(s.outer_position, frame.left, frame.top);
}

SizeRequest request_size(WindowSnapshot& s, const Size& size) {
  const int scale = scale_of(s);
  // GTK never makes the window smaller than its minimum.
  const SizeRequest request = logical_size(at_least(to_physical(size, scale), s.min_inner_size), scale);
  set_inner_size(s, request.expected);
  return request;
}

PositionRequest request_position(WindowSnapshot& s, const Position& position) {
  const int scale = scale_of(s);
  const PhysicalPosition requested = to_physical(position, scale);
  PositionRequest request;
  request.x = logical_coordinate(requested.x, scale);
  request.y = logical_coordinate(requested.y, scale);
  request.expected = physical_position(request.x, request.y, scale);
  // gtk_window_move places the frame's top-left corner; the content keeps its offset in it.
  s.inner_position = plus(request.expected, std::int64_t(s.inner_position.x) - s.outer_position.x,
                          std::int64_t(s.inner_position.y) - s.outer_position.y);
  // Assigned only after inner_position, which needs the old outer position for its offset.
  s.outer_position = request.expected;
  s.expected_position = request.expected;
  s.position_deadline_us = INT64_MAX;
  return request;
}

MinSizeRequest request_min_size(WindowSnapshot& s, const std::optional<Size>& size) {
  MinSizeRequest request;
  s.min_inner_size.reset();
  if (!size) return request;
  const int scale = scale_of(s);
  request.minimum = logical_size(to_physical(*size, scale), scale);
  s.min_inner_size = request.minimum->expected;
  const PhysicalSize raised = at_least(s.inner_size, s.min_inner_size);
  // A maximized or fullscreen window keeps its size; `raised` stays empty unless the window has to
  // grow.
  if (raised != s.inner_size && !s.maximized && !s.fullscreen) {
    set_inner_size(s, raised);
    request.raised = raised;
  }
  return request;
}

void size_requested(WindowSnapshot& s, PhysicalSize size, std::int64_t now_us) {
  // A newer request may have replaced the expected size; the older one then must not start its
  // grace period.
  if (s.expected_size == size) s.size_deadline_us = now_us + geometry_grace_us;
}

void position_requested(WindowSnapshot& s, PhysicalPosition position, std::int64_t now_us) {
  if (s.expected_position == position) s.position_deadline_us = now_us + geometry_grace_us;
}

void reconcile(WindowSnapshot& s, const GeometryReport& report) {
  // Whether GTK's report replaces the setter's value: it matches, or the grace period is over.
  auto settle = [&](auto& expected, std::int64_t deadline, const auto& reported) {
    if (!expected) return true;
    if (*expected == reported || report.now_us >= deadline) {
      // From here on reports are taken as they come, until the next request.
      expected.reset();
      return true;
    }
    return false;
  };
  const PhysicalSize& inner = report.inner;
  const auto frame_width = std::int64_t(report.frame.size.width) - inner.width;
  const auto frame_height = std::int64_t(report.frame.size.height) - inner.height;
  // Read before inner_size is updated below, or the kept frame would come out wrong.
  const auto kept_width = std::int64_t(s.outer_size.width) - s.inner_size.width;
  const auto kept_height = std::int64_t(s.outer_size.height) - s.inner_size.height;
  if (settle(s.expected_size, s.size_deadline_us, inner)) s.inner_size = inner;
  if (report.placed) {
    // The reported frame goes around whichever inner size was kept: with 1000x700 still expected,
    // a report of 800x600 in 810x640 gives outer 1010x740.
    s.outer_size = plus(s.inner_size, frame_width, frame_height);
    if (settle(s.expected_position, s.position_deadline_us, report.frame.position)) {
      s.outer_position = report.frame.position;
    }
    s.inner_position = plus(s.outer_position, std::int64_t(report.inner_position.x) - report.frame.position.x,
                            std::int64_t(report.inner_position.y) - report.frame.position.y);
    if (report.monitor) s.monitor = report.monitor;
  } else {
    s.outer_size = plus(s.inner_size, kept_width, kept_height);  // no frame is known before mapping
  }
  s.scale_factor = report.scale;
}

}  // namespace qm::fw::gtk_backend
