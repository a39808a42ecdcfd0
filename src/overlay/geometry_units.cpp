/*
 * Converts between CSS and physical pixels and narrows the results to 32-bit fields. Conversion
 * and rounding are separate so that callers can add offsets first and round once; sums are formed
 * in 64 bits and then either refused or limited.
 */
#include "overlay/geometry_units.hpp"

#include <cmath>
#include <limits>

#include "common/geometry.hpp"

namespace qm::overlay::geometry {

namespace {

constexpr std::int64_t i32_min = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t i32_max = std::numeric_limits<std::int32_t>::max();

}  // namespace

bool usable_scale(double scale) { return std::isfinite(scale) && scale > 0.0 && scale <= 16.0; }

double physical_from_css(double css, double scale) { return css * scale; }

// The scale must not be 0, or the result is infinite or NaN; usable_scale rules that out.
double css_from_physical(double physical, double scale) { return physical / scale; }

std::int32_t rounded_position(double physical) { return round_to_i32(physical); }

std::uint32_t raised_length(double physical) { return ceil_to_u32(physical); }

std::uint32_t rounded_length(double physical) {
  if (std::isnan(physical)) return 0;
  // std::round is already integral; the floor only limits it to the field.
  return floor_to_u32(std::round(physical));
}

std::optional<std::int32_t> checked_sum(std::int64_t a, std::int64_t b) {
  // Both operands come from 32-bit fields, so the 64-bit sum cannot overflow.
  const std::int64_t sum = a + b;
  if (sum < i32_min || sum > i32_max) return std::nullopt;
  return static_cast<std::int32_t>(sum);
}

// Unlike checked_sum, always yields a position: 2147483647 + 1 stays 2147483647, where checked_sum
// gives none.
std::int32_t saturating_sum(std::int64_t a, std::int64_t b) {
  const std::int64_t sum = a + b;
  if (sum < i32_min) return std::numeric_limits<std::int32_t>::min();
  if (sum > i32_max) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(sum);
}

}  // namespace qm::overlay::geometry
