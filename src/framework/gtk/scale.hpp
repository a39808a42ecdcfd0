// GDK works in logical units; the framework reports physical pixels, which on
// GTK 3 are logical units times the integer scale factor.
#pragma once

#include <algorithm>
#include <cstdint>

#include <gdk/gdk.h>

#include "common/geometry.hpp"
#include "framework/geometry.hpp"

namespace qm::fw::gtk_backend {

inline PhysicalPosition physical_position(int x, int y, int scale) {
  return {round_to_i32(double(x) * scale), round_to_i32(double(y) * scale)};
}

inline PhysicalSize physical_size(int width, int height, int scale) {
  return {ceil_to_u32(double(width) * scale), ceil_to_u32(double(height) * scale)};
}

inline PhysicalRect physical_rect(const GdkRectangle& rect, int scale) {
  return {physical_position(rect.x, rect.y, scale), physical_size(rect.width, rect.height, scale)};
}

// Physical pixels back to GDK units: positions to the nearest unit, sizes up.
inline int logical_coordinate(std::int32_t physical, int scale) {
  return round_to_i32(double(physical) / (scale > 0 ? scale : 1));
}

inline int logical_length(std::uint32_t physical, int scale) {
  return static_cast<int>(std::min<std::uint32_t>(ceil_to_u32(double(physical) / (scale > 0 ? scale : 1)),
                                                  static_cast<std::uint32_t>(INT32_MAX)));
}

}  // namespace qm::fw::gtk_backend
