// Where window `main` goes and how large it may be so that it lies inside its
// monitor's work area. Pure arithmetic on physical pixels.
#pragma once

#include <cstdint>
#include <optional>

namespace qm::shell {

struct WorkArea {
  std::int32_t x = 0, y = 0;
  std::uint32_t width = 0, height = 0;
};

struct WindowGeometry {
  std::uint32_t inner_width = 0, inner_height = 0;  // a, b
  std::uint32_t outer_width = 0, outer_height = 0;  // c, d
  std::int32_t outer_x = 0, outer_y = 0;            // e, f
  double scale = 1.0;                               // s
};

struct WorkAreaFit {
  std::uint32_t width = 0, height = 0;
  std::uint32_t min_width = 0, min_height = 0;
  std::int32_t x = 0, y = 0;
  bool operator==(const WorkAreaFit&) const = default;
};

// Nothing when the inputs cannot give a sensible window (zero size, a scale that
// is not a finite positive number, a work area no larger than the frame).
std::optional<WorkAreaFit> fit_window_to_work_area(const WorkArea& area, const WindowGeometry& window);

}  // namespace qm::shell
