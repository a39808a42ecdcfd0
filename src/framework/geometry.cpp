/*
 * Turns logical sizes and positions into physical pixels; values that are physical already pass
 * through unscaled.
 */
#include "framework/geometry.hpp"

#include "common/geometry.hpp"

namespace qm::fw {

PhysicalSize to_physical(const Size& size, double scale_factor) {
  if (const auto* physical = std::get_if<PhysicalSize>(&size)) return *physical;
  const auto& logical = std::get<LogicalSize>(size);
  // A width of 101 at scale 1.25 gives 126.25 and becomes 127.
  return {ceil_to_u32(logical.width * scale_factor), ceil_to_u32(logical.height * scale_factor)};
}

PhysicalPosition to_physical(const Position& position, double scale_factor) {
  if (const auto* physical = std::get_if<PhysicalPosition>(&position)) return *physical;
  const auto& logical = std::get<LogicalPosition>(position);
  // An x of -3 at scale 1.5 gives -4.5 and becomes -5.
  return {round_to_i32(logical.x * scale_factor), round_to_i32(logical.y * scale_factor)};
}

}  // namespace qm::fw
