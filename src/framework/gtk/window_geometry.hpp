// A GTK window's state as the getters report it, and how setters and GTK's own
// reports are reconciled in it. Setters show their value at once; a report
// from GTK replaces it once it agrees, or once the window manager had its time.
// Sizes and positions are physical; GTK takes logical units (pixels / scale).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "framework/geometry.hpp"

namespace qm::fw::gtk_backend {

// How long a window manager may take to carry out a resize or a move.
inline constexpr std::int64_t geometry_grace_us = 1'000'000;

struct WindowSnapshot {
  bool destroyed = false;
  bool visible = false;
  bool minimized = false;
  bool maximized = false;
  bool fullscreen = false;
  bool focused = false;
  bool decorated = true;
  bool always_on_top = false;
  PhysicalSize inner_size;
  PhysicalSize outer_size;
  PhysicalPosition inner_position;
  PhysicalPosition outer_position;
  double scale_factor = 1.0;
  std::optional<Monitor> monitor;
  std::optional<PhysicalSize> min_inner_size;
  std::string url;

  // Geometry a setter asked for and GTK has not reported yet. Until it does (or
  // the grace period after the request reached GTK ends), older configure
  // events do not undo the setter's value.
  std::optional<PhysicalSize> expected_size;
  std::int64_t size_deadline_us = INT64_MAX;
  std::optional<PhysicalPosition> expected_position;
  std::int64_t position_deadline_us = INT64_MAX;
};

int scale_of(const WindowSnapshot& s);

// The window manager's frame around the content, in physical pixels.
struct FrameExtents {
  std::uint32_t left = 0, right = 0, top = 0, bottom = 0;
  bool operator==(const FrameExtents&) const = default;
};
// The frame is known before the window is mapped: the outer size and the
// content's place in it include it from then on, as they will once mapped.
void frame_known(WindowSnapshot& s, const FrameExtents& frame);

// What to hand GTK for a setter, in its logical units, and the physical value expected back.
struct SizeRequest {
  int width = 1;
  int height = 1;
  PhysicalSize expected;
};
struct PositionRequest {
  int x = 0;
  int y = 0;
  PhysicalPosition expected;
};
struct MinSizeRequest {
  std::optional<SizeRequest> minimum;  // nullopt: no minimum
  std::optional<PhysicalSize> raised;  // the inner size grows to the minimum
};

// The setters: they change the snapshot at once.
SizeRequest request_size(WindowSnapshot& s, const Size& size);
PositionRequest request_position(WindowSnapshot& s, const Position& position);
MinSizeRequest request_min_size(WindowSnapshot& s, const std::optional<Size>& size);
// The request reached GTK at `now_us`: the grace period for the expected value starts.
void size_requested(WindowSnapshot& s, PhysicalSize size, std::int64_t now_us);
void position_requested(WindowSnapshot& s, PhysicalPosition position, std::int64_t now_us);

// What GTK reports of the window; positions and the frame only once it is mapped.
struct GeometryReport {
  int scale = 1;
  PhysicalSize inner;
  bool placed = false;
  PhysicalPosition inner_position;
  PhysicalRect frame;
  std::optional<Monitor> monitor;
  std::int64_t now_us = 0;
};
void reconcile(WindowSnapshot& s, const GeometryReport& report);

}  // namespace qm::fw::gtk_backend
