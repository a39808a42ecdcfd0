#include "common/geometry.hpp"

#include <cmath>
#include <limits>

namespace qm {
namespace {

constexpr double u32_max = static_cast<double>(std::numeric_limits<std::uint32_t>::max());

// NaN and everything at or below zero give 0; `whole` is already integral.
std::uint32_t clamp_to_u32(double whole) {
  if (!(whole > 0.0)) return 0;
  if (whole >= u32_max) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(whole);
}

// Half away from zero, as std::round is specified. mingw-w64's std::round adds
// 0.5 first, which takes 0.49999999999999994 to 1; the fraction taken off the
// whole part is exact, so its test is too.
double round_half_away(double value) {
  const double whole = std::trunc(value);
  return std::fabs(value - whole) >= 0.5 ? whole + std::copysign(1.0, value) : whole;
}

}  // namespace

std::int32_t round_to_i32(double value) {
  if (std::isnan(value)) return 0;
  constexpr double lo = static_cast<double>(std::numeric_limits<std::int32_t>::min());
  constexpr double hi = static_cast<double>(std::numeric_limits<std::int32_t>::max());
  const double r = round_half_away(value);
  if (r <= lo) return std::numeric_limits<std::int32_t>::min();
  if (r >= hi) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(r);
}

std::uint32_t ceil_to_u32(double value) {
  if (std::isnan(value)) return 0;
  return clamp_to_u32(std::ceil(value));
}

std::uint32_t floor_to_u32(double value) {
  if (std::isnan(value)) return 0;
  return clamp_to_u32(std::floor(value));
}

}  // namespace qm
