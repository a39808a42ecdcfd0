// The smallest inner size window `main` may take on a work area: the design
// minimum of 1024 by 768 logical pixels, reduced in the ratio of the 1440 by
// 900 design size where the space is smaller, and never above the window.
#pragma once

#include <cstdint>

namespace qm {

struct MinimumSize {
  std::uint32_t width = 0, height = 0;
  bool operator==(const MinimumSize&) const = default;
};

// space: the inner space of the work area (physical, both above 0); window:
// the window's inner size; scale: finite and above 0.
MinimumSize design_minimum_size(std::uint64_t space_width, std::uint64_t space_height, double scale,
                                std::uint32_t window_width, std::uint32_t window_height);

}  // namespace qm
