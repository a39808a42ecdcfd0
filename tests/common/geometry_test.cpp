/*
 * Checks the conversions from double to 32-bit integers with inputs where a plain cast would be
 * undefined: values out of range, infinities and NaN. All three functions clamp to the nearest end
 * of their range and turn NaN into 0.
 */
#include "common/geometry.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace qm {
namespace {

constexpr double qnan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr auto i32_min = std::numeric_limits<std::int32_t>::min();
constexpr auto i32_max = std::numeric_limits<std::int32_t>::max();
constexpr auto u32_max = std::numeric_limits<std::uint32_t>::max();

TEST(Geometry, RoundsPositionsHalfAwayFromZeroAndClamps) {
  // 0.49999999999999994 is the largest double below 0.5. Adding 0.5 and rounding down would
  // wrongly give 1, since the sum itself rounds up to 1.0.
  const std::pair<double, std::int32_t> cases[] = {
      {0.0, 0},          {0.49999999999999994, 0}, {0.5, 1},          {-0.5, -1},
      {1.5, 2},          {2.5, 3},                 {-2.5, -3},        {-1.4, -1},
      {2147483646.5, i32_max}, {2147483647.4, i32_max}, {2147483648.0, i32_max},
      {-2147483648.4, i32_min}, {-2147483649.0, i32_min},
      {1e300, i32_max},  {-1e300, i32_min},        {inf, i32_max},    {-inf, i32_min},
      {qnan, 0},         {-qnan, 0},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(round_to_i32(in), out) << in;
  }
}

TEST(Geometry, RoundsSizesUpOrDownWithinUnsignedRange) {
  struct Case {
    double in;
    std::uint32_t ceil, floor;
  };
  // Any fraction counts for the ceiling, so 1e-300 gives 1. Negative sizes become 0 both ways.
  const Case cases[] = {
      {0.0, 0, 0},          {-0.0, 0, 0},           {0.5, 1, 0},         {2.5, 3, 2},
      {3.0, 3, 3},          {-0.5, 0, 0},           {-2.5, 0, 0},        {1e-300, 1, 0},
      {4294967294.5, u32_max, 4294967294u},          {4294967296.0, u32_max, u32_max},
      {1e300, u32_max, u32_max}, {-1e300, 0, 0},    {inf, u32_max, u32_max},
      {-inf, 0, 0},         {qnan, 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ceil_to_u32(c.in), c.ceil) << c.in;
    EXPECT_EQ(floor_to_u32(c.in), c.floor) << c.in;
  }
}

}  // namespace
}  // namespace qm
