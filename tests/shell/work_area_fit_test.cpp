/*
 * Checks the arithmetic of fit_window_to_work_area() on plain numbers, with no window or monitor
 * involved. Tables pair a work area and a window geometry with the expected fit, or with an empty
 * result where no sensible window exists. A window that fits keeps its size and is moved into the
 * area; one that does not is shrunk in proportion and centred.
 */
#include "shell/work_area_fit.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace qm::shell {
namespace {

struct FitCase {
  const char* name;
  WorkArea area;
  WindowGeometry window;
  WorkAreaFit expected;
};

TEST(WorkAreaFit, PlacesAndSizesTheWindow) {
  // A window row reads inner size, outer size, position, scale; a result reads size, minimum,
  // position. In the 1.5 case the frame is 24x59, which leaves 2536x1333. Height decides: 1333 /
  // 1350 is about 0.9874, so 2160 becomes 2132 and x is (2560 - 2156) / 2 = 202.
  const FitCase cases[] = {
      {"fits as it is", {0, 0, 1920, 1040}, {1440, 900, 1456, 939, 100, 50, 1.0}, {1440, 900, 1024, 768, 100, 50}},
      {"small laptop", {0, 0, 1366, 728}, {1440, 900, 1456, 939, 100, 50, 1.0}, {1102, 689, 783, 587, 124, 0}},
      {"scale 1.5 off screen", {0, 0, 2560, 1392}, {2160, 1350, 2184, 1409, -20, 3000, 1.5},
       {2132, 1333, 1516, 1137, 202, 0}},
      {"scale 1.25", {0, 0, 1280, 680}, {1440, 900, 1456, 939, 0, 0, 1.25}, {1025, 641, 729, 546, 119, 0}},
      {"kept, pulled in from the top left", {0, 0, 1920, 1040}, {1440, 900, 1456, 939, -500, -500, 1.0},
       {1440, 900, 1024, 768, 0, 0}},
      {"kept, pulled in from the bottom right", {0, 0, 1920, 1040}, {1440, 900, 1456, 939, 5000, 5000, 1.0},
       {1440, 900, 1024, 768, 464, 101}},
      {"work area not at the origin", {-1920, 200, 1920, 1040}, {1440, 900, 1456, 939, 0, 0, 1.0},
       {1440, 900, 1024, 768, -1456, 200}},
      {"shrunk to a narrow strip", {0, 0, 300, 100}, {1440, 900, 1440, 900, 0, 0, 1.0},
       {160, 100, 113, 85, 70, 0}},
      {"minimum capped by the size", {0, 0, 1920, 1040}, {1000, 700, 1000, 700, 0, 0, 2.0},
       {1000, 700, 1000, 700, 0, 0}},
  };
  for (const auto& c : cases) {
    auto fit = fit_window_to_work_area(c.area, c.window);
    // Stops at an empty result, because the next statement dereferences it.
    ASSERT_TRUE(fit.has_value()) << c.name;
    EXPECT_EQ(*fit, c.expected) << c.name << ": got " << fit->width << "x" << fit->height << " min "
                                << fit->min_width << "x" << fit->min_height << " at " << fit->x << ","
                                << fit->y;
  }
}

// An area of exactly the 16x39 frame leaves no room for content and is refused like a smaller one.
// NaN needs its own row because it compares false with any number, so a plain `scale <= 0` check
// would let it through.
TEST(WorkAreaFit, RefusesInputsThatGiveNoSensibleWindow) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    const char* name;
    WorkArea area;
    WindowGeometry window;
  } cases[] = {
      {"zero width", {0, 0, 1920, 1040}, {0, 900, 16, 939, 0, 0, 1.0}},
      {"zero height", {0, 0, 1920, 1040}, {1440, 0, 1456, 39, 0, 0, 1.0}},
      {"zero scale", {0, 0, 1920, 1040}, {1440, 900, 1456, 939, 0, 0, 0.0}},
      {"negative scale", {0, 0, 1920, 1040}, {1440, 900, 1456, 939, 0, 0, -1.0}},
      {"NaN scale", {0, 0, 1920, 1040}, {1440, 900, 1456, 939, 0, 0, nan}},
      {"infinite scale", {0, 0, 1920, 1040}, {1440, 900, 1456, 939, 0, 0, inf}},
      {"work area narrower than the frame", {0, 0, 10, 1040}, {1440, 900, 1456, 939, 0, 0, 1.0}},
      {"work area exactly the frame", {0, 0, 16, 39}, {1440, 900, 1456, 939, 0, 0, 1.0}},
  };
  for (const auto& c : cases) EXPECT_FALSE(fit_window_to_work_area(c.area, c.window).has_value()) << c.name;
}

TEST(WorkAreaFit, ExtremeValuesStayInRange) {
  // Huge scale: the minimum saturates and is then capped by the size.
  auto fit = fit_window_to_work_area({std::numeric_limits<std::int32_t>::max() - 10, 0, 4000000000u, 100},
                                     {4000000000u, 50, 4000000000u, 50, 0, 0, 1e300});
  ASSERT_TRUE(fit.has_value());
  EXPECT_LE(fit->min_width, fit->width);
  EXPECT_LE(fit->min_height, fit->height);
  // The window is as wide as the area, so its left edge is the one place it fits, although left
  // edge plus width goes beyond the 32-bit range.
  EXPECT_EQ(fit->x, std::numeric_limits<std::int32_t>::max() - 10);
}

}  // namespace
}  // namespace qm::shell
