// Window `tarn-overlay` placed by the page state applier: the compact bar on
// the monitor under the cursor, the anchored bar over the page's pill at
// window `main`'s scale, and every doubtful pill hiding it without a move.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "framework/headless/headless_window.hpp"
#include "overlay/overlay_fixture.hpp"
#include "overlay/overlay_placement.hpp"

namespace qm::overlay::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Places the overlay in two ways, chosen by `main_front` in the State: as a compact bar on the
// cursor's monitor, or over the pill that the page reports. A test sets monitors, cursor and main
// window, applies a read, and compares the overlay's logged operations with placed_at. Pill,
// viewport and requested height are in CSS pixels, while monitors, windows and the expected
// operations are in physical pixels. relayout_from_presentation runs the placement alone; an
// applied read runs it and then also shows or hides the window, which is why the two leave
// different logs.
constexpr double qnan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// The work area is 40 shorter than the bounds and both start at y 0. x is in physical pixels, so a
// second monitor begins at 1920 whatever its scale.
fw::Monitor monitor(const char* name, double scale, std::int32_t x, std::uint32_t w = 1920, std::uint32_t h = 1040) {
  fw::Monitor m;
  m.name = name;
  m.scale_factor = scale;
  m.bounds = {{x, 0}, {w, h + 40}};
  m.work_area = {{x, 0}, {w, h}};
  return m;
}

// The default size is that of the pill, 350 by 56; the viewport passes its own.
Json css(double left, double top, double width = 350, double height = 56) {
  return {{"left", left}, {"top", top}, {"width", width}, {"height", height}};
}

// A read of the ready page whose layout manager placed the shortcut pill.
Json pill_read(const std::string& lifetime, Json pill, Json viewport = css(0, 0, 1200, 800)) {
  // The account must equal the read's actorId and the lifetime must be the one in the State. The
  // tests of doubtful pills start from this layout and break one part at a time.
  Json layout = {{"version", 1},
                 {"kind", "shortcut"},
                 {"actorId", actor_a},
                 {"sessionId", nullptr},
                 {"controllerEpoch", nullptr},
                 {"windowLifetime", lifetime},
                 {"receipt",
                  {{"coordinateSpace", "webview-client-css-pixels"},
                   {"revision", 1},
                   {"rect", std::move(pill)},
                   {"viewport", std::move(viewport)}}}};
  return page_read({{"actorId", actor_a}, {"nativeLayout", std::move(layout)}});
}

// The overlay's window operations, without its page's scripts.
std::vector<std::string> placement_ops(HeadlessWindow& overlay) {
  std::vector<std::string> ops;
  for (auto& op : overlay.operations()) {
    if (op.rfind("eval", 0) != 0) ops.push_back(op);
  }
  // Emptying the log makes each call report what happened since the call before it.
  overlay.clear_operations();
  return ops;
}

// The order matters: the overlay gets its size and position before it is shown, so it does not
// appear at its old place.
std::vector<std::string> placed_at(std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h) {
  return {"set_size " + std::to_string(w) + "x" + std::to_string(h),
          "set_position " + std::to_string(x) + "," + std::to_string(y), "show"};
}

class PlacementTest : public OverlayTest {
 protected:
  // Runs `steps` with the overlay wanted, as once opened.
  void run_wanted(const std::function<void(Session&)>& steps) {
    // The log is cleared after the set-up, so that creating the window does not count as a
    // placement.
    run([&](Session& s) {
      s.state().inner.lock()->overlay_wanted = true;
      s.overlay().clear_operations();
      steps(s);
    });
  }

  void set_front(Session& s, bool front) { s.state().inner.lock()->main_front = front; }

  std::uint64_t revision_ = 0;
  // Raises the revision by one for each read, so that no read looks older than the one before it.
  void apply(Session& s, const Json& read) { s.apply(read, ++revision_); }
};

TEST_F(PlacementTest, BehindMainTheCompactBarSitsOnTheMonitorUnderTheCursor) {
  struct Case {
    const char* name;
    double scale;
    double requested_height;
    std::vector<std::string> expected;
  };
  // The second monitor starts at x 1920; the cursor is on it.
  const Case cases[] = {
      {"scale 1", 1, 0, placed_at(1920 + 777, 58, 366, 72)},
      {"scale 1.25: offset 72.5 and width 457.5 go up", 1.25, 0, placed_at(1920 + 731, 73, 458, 90)},
      {"scale 1.5: margin 18", 1.5, 0, placed_at(1920 + 685, 87, 549, 108)},
      {"scale 2", 2, 0, placed_at(1920 + 594, 116, 732, 144)},
      {"the page asked for 60 high", 1, 60, placed_at(1920 + 777, 58, 366, 60)},
  };
  run_wanted([&](Session& s) {
    set_front(s, false);
    for (const auto& c : cases) {
      platform_->set_monitors({monitor("left", 1, 0), monitor("right", c.scale, 1920)}, 0);
      // x 2500 lies between 1920 and 3840, thus on the second monitor, although the first is the
      // primary one.
      platform_->set_cursor({2500, 400});
      s.state().inner.lock()->requested_height = c.requested_height;
      apply(s, page_read());
      EXPECT_EQ(placement_ops(s.overlay()), c.expected) << c.name;
    }

    // An unreadable cursor: the primary monitor.
    s.state().inner.lock()->requested_height = 0;
    platform_->set_cursor_error("no pointer");
    apply(s, page_read());
    // No 1920 in x: the bar is centred on the first monitor, which is the primary.
    EXPECT_EQ(placement_ops(s.overlay()), placed_at(777, 58, 366, 72));

    // A work area 31 high holds no bar.
    platform_->set_monitors({monitor("short", 1, 0, 1920, 31)}, 0);
    apply(s, page_read());
    // Two hides, one from the placement that finds no room and one from the applier, which does
    // not show a bar that was not placed.
    EXPECT_THAT(placement_ops(s.overlay()), ElementsAre("hide", "hide"));
  });
}

TEST_F(PlacementTest, InFrontOfMainTheBarCoversThePillAtMainsScaleAndFollowsIt) {
  struct Case {
    const char* name;
    double scale;
    Json pill;
    double requested_height;
    std::vector<std::string> expected;
  };
  // Window `main` on the second monitor, inner position (2220, 200); the
  // cursor on the first monitor, of scale 1.
  const Case cases[] = {
      {"scale 1", 1, css(100, 20), 0, placed_at(2312, 212, 366, 72)},
      {"scale 1.25, fractional pill", 1.25, css(100.5, 20.25), 0, placed_at(2336, 215, 458, 90)},
      {"scale 1.5", 1.5, css(100, 20), 0, placed_at(2358, 218, 549, 108)},
      {"scale 2", 2, css(100, 20), 0, placed_at(2404, 224, 732, 144)},
      {"scale 1.5, 100 high asked", 1.5, css(100, 20), 100, placed_at(2358, 218, 549, 150)},
      {"pill 0.5 past the viewport's corner", 1, css(850.5, 744.5), 0, placed_at(2220 + 843, 200 + 737, 366, 72)},
  };
  run_wanted([&](Session& s) {
    set_front(s, true);
    // On the other monitor, so a bar placed by the cursor or by that monitor's scale would give
    // different numbers.
    platform_->set_cursor({10, 10});
    for (const auto& c : cases) {
      platform_->set_monitors({monitor("left", 1, 0), monitor("right", c.scale, 1920)}, 0);
      ASSERT_TRUE(s.main().set_position(fw::PhysicalPosition{2220, 200}).ok());
      s.state().inner.lock()->requested_height = c.requested_height;
      apply(s, pill_read(s.state().window_lifetime, c.pill));
      EXPECT_EQ(placement_ops(s.overlay()), c.expected) << c.name;
    }

    // The page moves its pill: the bar moves with it.
    s.state().inner.lock()->requested_height = 0;
    apply(s, pill_read(s.state().window_lifetime, css(300, 420)));
    // The last case left the right monitor at scale 1, so the new corner is just (300 - 8, 420 -
    // 8) past the window's own.
    EXPECT_EQ(placement_ops(s.overlay()), placed_at(2220 + 292, 200 + 412, 366, 72));
  });
}

TEST_F(PlacementTest, APillThatCannotBeTrustedHidesTheOverlayWithoutMovingIt) {
  using Spoil = std::function<void(Session&, Json& read)>;
  // Key and value are captured by copy, because the stored function runs long after this helper
  // has returned.
  auto receipt_key = [](const char* key, Json value) -> Spoil {
    return [=](Session&, Json& read) { read["nativeLayout"]["receipt"][key] = value; };
  };
  auto layout_key = [](const char* key, Json value) -> Spoil {
    return [=](Session&, Json& read) { read["nativeLayout"][key] = value; };
  };
  struct Case {
    const char* name;
    Spoil spoil;
  };
  // Each case has one reason to fail. An overhang of 0.6 is refused where 0.5 was accepted, and a
  // width of 349.5 is already too narrow. A requested height of 60 is fine for the compact bar but
  // hides the anchored one, which needs 72 to reach past the 56 high pill on both sides.
  const Case cases[] = {
      {"pill 349.5 wide", receipt_key("rect", css(100, 20, 349.5))},
      {"pill 0.6 past the viewport's right edge", receipt_key("rect", css(850.6, 20))},
      {"pill above the viewport", receipt_key("rect", css(100, -1))},
      {"pill left NaN", receipt_key("rect", css(qnan, 20))},
      {"viewport infinitely wide", receipt_key("viewport", css(0, 0, inf, 800))},
      {"pill far beyond any screen", [](Session&, Json& read) {
         // The viewport grows along with the pill, so the pill still lies inside it and the case
         // tests the range of screen positions, not the overhang.
         read["nativeLayout"]["receipt"]["rect"] = css(1e300, 20);
         read["nativeLayout"]["receipt"]["viewport"] = css(0, 0, 1e301, 800);
       }},
      {"pill left as text", receipt_key("rect", {{"left", "100"}, {"top", 20}, {"width", 350}, {"height", 56}})},
      {"receipt revision 0", receipt_key("revision", 0)},
      {"receipt revision 1.0", receipt_key("revision", 1.0)},
      {"other coordinate space", receipt_key("coordinateSpace", "native-monitor-canvas-css-pixels")},
      {"layout version 1.0", layout_key("version", 1.0)},
      {"layout of an earlier run", layout_key("windowLifetime", "1:1")},
      {"layout of another account", layout_key("actorId", "7c9e6679-7425-40de-944b-e07fc1f90ae7")},
      {"unknown kind", layout_key("kind", "panel")},
      {"call pill of another controller epoch", [](Session&, Json& read) {
         // The call in the snapshot has epoch 2 and the layout says 3, so the pill belongs to
         // another call state.
         read["snapshot"] = {{"version", 1}, {"mode", "tarn_call"}, {"call", {{"sessionId", nullptr}, {"controllerEpoch", 2}}}};
         read["nativeLayout"]["kind"] = "call";
         read["nativeLayout"]["controllerEpoch"] = 3;
       }},
      {"no layout", [](Session&, Json& read) { read["nativeLayout"] = nullptr; }},
      {"the overlay page asked for 60 high", [](Session& s, Json&) { s.state().inner.lock()->requested_height = 60; }},
      {"window main minimized since the last read", [](Session& s, Json&) { ASSERT_TRUE(s.main().minimize().ok()); }},
      {"window main's position unreadable", [](Session& s, Json&) { s.main().fail_always("inner_position", "gone"); }},
      {"window main's scale unreadable", [](Session& s, Json&) { s.main().fail_always("scale_factor", "gone"); }},
  };
  run_wanted([&](Session& s) {
    set_front(s, true);
    platform_->set_monitors({monitor("only", 1.5, 0)}, 0);
    ASSERT_TRUE(s.main().set_position(fw::PhysicalPosition{300, 200}).ok());
    const Json good = pill_read(s.state().window_lifetime, css(100, 20));
    apply(s, good);
    // Proves that the unspoiled read places the bar, at 300 + 92 * 1.5 = 438 and 200 + 12 * 1.5 =
    // 218; otherwise the hides below could have another cause.
    ASSERT_EQ(placement_ops(s.overlay()), placed_at(438, 218, 549, 108));

    for (const auto& c : cases) {
      Json read = good;
      c.spoil(s, read);
      apply(s, read);
      // No set_size or set_position may come before the hides: the overlay vanishes where it
      // stood.
      EXPECT_THAT(placement_ops(s.overlay()), ElementsAre("hide", "hide")) << c.name;
      // These three steps undo what a spoil did to the window or the State, which unlike the read
      // is shared by the cases.
      s.main().clear_failures();
      ASSERT_TRUE(s.main().unminimize().ok());
      s.state().inner.lock()->requested_height = 0;
    }

    // Between reads window `main` leaves the trusted page: the placement
    // alone (as at the overlay page's load) no longer anchors on the old pill.
    s.main().set_url("https://untrusted.example/");
    EXPECT_EQ(relayout_from_presentation(s.app()).value(), false);
    // One hide instead of two, since the applier does not take part.
    EXPECT_THAT(placement_ops(s.overlay()), ElementsAre("hide"));
  });
}

TEST_F(PlacementTest, WithoutAnyMonitorTheOverlayIsLeftAsItIs) {
  run_wanted([&](Session& s) {
    platform_->set_monitors({}, std::nullopt);
    for (bool front : {false, true}) {
      set_front(s, front);
      auto placed = relayout_from_presentation(s.app());
      ASSERT_TRUE(placed.ok());
      // False without an error means "not placed". Nothing is logged, so a visible overlay stays
      // visible and a hidden one hidden.
      EXPECT_FALSE(placed.value());
      EXPECT_THAT(placement_ops(s.overlay()), IsEmpty());
    }
  });
}

TEST_F(PlacementTest, AFailedWindowOperationIsTheResultAndTheOverlayStaysHidden) {
  run_wanted([&](Session& s) {
    set_front(s, false);
    for (const char* operation : {"set_size", "set_position"}) {
      // The failure applies to the next call of that operation, so in the second round set_size
      // succeeds and set_position is the one that fails.
      s.overlay().fail_next(operation, "the window manager said no");
      auto placed = relayout_from_presentation(s.app());
      ASSERT_FALSE(placed.ok()) << operation;
      EXPECT_EQ(placed.error().message, "the window manager said no");
    }
    // Too low for a bar, so the placement has to hide the overlay, and the failure of that hide
    // becomes the result.
    platform_->set_monitors({monitor("short", 1, 0, 1920, 31)}, 0);
    s.overlay().fail_next("hide", "cannot hide");
    auto hidden = relayout_from_presentation(s.app());
    ASSERT_FALSE(hidden.ok());
    EXPECT_EQ(hidden.error().message, "cannot hide");

    platform_->set_monitors({monitor("only", 1, 0)}, 0);
    s.overlay().clear_operations();
    s.overlay().fail_next("set_position", "the window manager said no");
    apply(s, page_read());
    // The failed set_position leaves no entry in the log. The single hide is the applier's answer
    // to the error, and there is no show, so a bar with a new size at an old place does not
    // appear.
    EXPECT_THAT(placement_ops(s.overlay()), ElementsAre("set_size 366x72", "hide"));
  });
}

TEST_F(OverlayTest, EachLoadOfTheOverlayPagePlacesItAgain) {
  run(
      [](Session& s) {
        // Once the exchange's first cycle is done, window `main` is behind.
        ASSERT_TRUE(s.waiters_become(1));
        // Selects the compact bar, which needs no pill from the page.
        s.state().inner.lock()->main_front = false;
        s.overlay().clear_operations();
        ASSERT_TRUE(s.overlay().load_page("quillmar-asset://localhost/tarn-overlay.html"));
        // Started and Finished; showing it stays the applier's.
        EXPECT_THAT(placement_ops(s.overlay()),
                    ElementsAre("set_size 366x72", "set_position 777,58", "set_size 366x72", "set_position 777,58"));
      },
      www_url(), /*exchange=*/true);
}

}  // namespace
}  // namespace qm::overlay::testing
