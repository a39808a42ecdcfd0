/*
 * Scales the design minimum size to the work area and clamps it to the window.
 */
#include "common/window_minimum.hpp"

#include <algorithm>

#include "common/geometry.hpp"

namespace qm {

namespace {
constexpr double design_width = 1440, design_height = 900;
constexpr double design_min_width = 1024, design_min_height = 768;
}  // namespace

MinimumSize design_minimum_size(std::uint64_t space_width, std::uint64_t space_height, double scale,
                                std::uint32_t window_width, std::uint32_t window_height) {
  const double s = scale;
  // The tighter axis decides and 1.0 caps it: a 720 by 900 space at scale 1 gives k = 0.5, so 512
  // by 384.
  const double k = std::min({static_cast<double>(space_width) / (design_width * s),
                             static_cast<double>(space_height) / (design_height * s), 1.0});
  // Raised to at least 1 first and capped by the window last, so a window width of 0 yields 0.
  return {std::min(std::max<std::uint32_t>(1, floor_to_u32((design_min_width * s) * k)), window_width),
          std::min(std::max<std::uint32_t>(1, floor_to_u32((s * design_min_height) * k)), window_height)};
}

}  // namespace qm
