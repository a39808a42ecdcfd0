// Rounding of geometry into integer fields: clamped in double first, so that no
// out-of-range conversion can happen.
#pragma once

#include <cstdint>

namespace qm {

// Nearest integer, halves away from zero; NaN gives 0; clamped to int32.
std::int32_t round_to_i32(double value);
// Next integer up; NaN and negatives give 0; clamped to uint32.
std::uint32_t ceil_to_u32(double value);
// Rounded down; NaN and negatives give 0; clamped to uint32.
std::uint32_t floor_to_u32(double value);

}  // namespace qm
