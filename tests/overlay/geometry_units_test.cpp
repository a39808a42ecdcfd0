/*
 * Checks the arithmetic between CSS and physical pixels: which scales are accepted, how fractions,
 * NaN and huge values become whole numbers, and what a sum does at the ends of int32.
 */
#include "overlay/geometry_units.hpp"

#include <limits>

#include <gtest/gtest.h>

#include "overlay/geometry_fixture.hpp"

namespace qm::overlay::geometry {
namespace {

using namespace testing;
constexpr std::int32_t i32_min = std::numeric_limits<std::int32_t>::min();

TEST(GeometryUnits, UsableScales) {
  // The range is open at 0 and closed at 16.
  const std::pair<double, bool> cases[] = {{1, true},     {1.25, true},  {16, true},   {1e-9, true},
                                           {0, false},    {-1, false},   {16.0001, false},
                                           {inf, false}, {qnan, false}};
  for (const auto& [scale, usable] : cases) EXPECT_EQ(usable_scale(scale), usable) << scale;
}

TEST(GeometryUnits, ConversionsRoundAsTheirFieldsNeed) {
  // 72.5 and 457.5 come from 58 and 366 CSS pixels at scale 1.25.
  EXPECT_EQ(rounded_length(physical_from_css(58, 1.25)), 73u);
  EXPECT_EQ(raised_length(physical_from_css(366, 1.25)), 458u);
  EXPECT_EQ(rounded_position(physical_from_css(-0.5, 1)), -1);
  // The largest double below 0.5: adding 0.5 and cutting off the fraction would give 1.
  EXPECT_EQ(rounded_length(0.49999999999999994), 0u);
  // An unsigned length cannot hold these, so negative values and NaN become 0 and huge ones the
  // maximum.
  EXPECT_EQ(rounded_length(-3), 0u);
  EXPECT_EQ(rounded_length(qnan), 0u);
  EXPECT_EQ(rounded_length(1e300), std::numeric_limits<std::uint32_t>::max());
  EXPECT_EQ(css_from_physical(797, 1.5), 797 / 1.5);
  EXPECT_EQ(css_from_physical(1872, 1.5), 1248);
}

TEST(GeometryUnits, SumsStayInsideInt32) {
  EXPECT_EQ(checked_sum(i32_max, 0), i32_max);
  // `checked_sum` reports overflow as `nullopt`, while `saturating_sum` stops at the nearest
  // limit.
  EXPECT_EQ(checked_sum(i32_max, 1), std::nullopt);
  EXPECT_EQ(checked_sum(i32_min, -1), std::nullopt);
  EXPECT_EQ(saturating_sum(i32_max, 1), i32_max);
  EXPECT_EQ(saturating_sum(i32_min, -1), i32_min);
  EXPECT_EQ(saturating_sum(-5, 3), -2);
}

}  // namespace
}  // namespace qm::overlay::geometry
