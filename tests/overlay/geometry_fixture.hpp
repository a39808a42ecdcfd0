// Values the geometry tables share: non-finite inputs, monitors, rectangles
// and a readable form of a rectangle for failure messages.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "framework/geometry.hpp"

namespace qm::overlay::geometry::testing {

constexpr double qnan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr std::int32_t i32_max = std::numeric_limits<std::int32_t>::max();

// A monitor whose bounds are its work area.
inline fw::Monitor monitor(double scale, std::int32_t x = 0, std::int32_t y = 0, std::uint32_t w = 1920,
                           std::uint32_t h = 1040) {
  fw::Monitor m;
  m.scale_factor = scale;
  m.work_area = {{x, y}, {w, h}};
  m.bounds = m.work_area;
  return m;
}

inline fw::PhysicalRect rect(std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h) {
  return {{x, y}, {w, h}};
}

inline std::string show(const std::optional<fw::PhysicalRect>& r) {
  if (!r) return "none";
  return "(" + std::to_string(r->position.x) + ", " + std::to_string(r->position.y) + ", " +
         std::to_string(r->size.width) + ", " + std::to_string(r->size.height) + ")";
}

}  // namespace qm::overlay::geometry::testing
