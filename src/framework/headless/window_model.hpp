// The headless backend's window manager: where a window is, how big, in which
// state. Plain data and rules, no locking; the window guards it.
//
// Placement at creation: on the given monitor (none: at 0,0 with scale 1), the
// logical config size times the monitor's scale; centred in the work area when
// asked (never left or above it), else at its top-left. The frame adds to the
// inner size when decorated and not fullscreen; the inner area sits
// frame.width/2 from the outer left and frame.height - frame.width/2 from the
// outer top (side and bottom borders equal, the rest is the title bar).
// Maximize fills the monitor's work area, fullscreen its bounds; size and
// position set meanwhile apply once the window is back to normal. The minimum
// size raises smaller sizes.
#pragma once

#include <optional>
#include <string>

#include "framework/geometry.hpp"
#include "framework/window.hpp"

namespace qm::fw::headless {

struct WindowModel {
  bool visible = true;
  bool minimized = false;
  bool maximized = false;
  bool fullscreen = false;
  bool focused = false;
  bool decorated = true;
  bool always_on_top = false;
  bool on_all_workspaces = false;
  PhysicalSize inner;                // current
  PhysicalPosition outer_position;   // current
  PhysicalSize normal_inner;         // when neither maximized nor fullscreen
  PhysicalPosition normal_position;
  std::optional<PhysicalSize> min_inner;
  PhysicalSize frame;
  double creation_scale = 1.0;
  std::optional<double> scale_override;
  std::optional<std::optional<Monitor>> monitor_override;
  std::string title;

  static WindowModel place(const WindowConfig& config, const std::optional<Monitor>& monitor, PhysicalSize frame);

  PhysicalSize outer_size() const;
  PhysicalPosition inner_position() const;

  void hide();
  void minimize();
  void maximize(const std::optional<Monitor>& monitor);
  void unmaximize();
  void set_fullscreen(bool on, const std::optional<Monitor>& monitor);
  void set_size(PhysicalSize size);
  void set_min_size(std::optional<PhysicalSize> size);
  void set_position(PhysicalPosition position);
  void center(const std::optional<Monitor>& monitor);

 private:
  bool normal() const { return !maximized && !fullscreen; }
  PhysicalSize frame_now() const;
  void fill_work_area(const Monitor& monitor);
  void restore_normal();
};

}  // namespace qm::fw::headless
