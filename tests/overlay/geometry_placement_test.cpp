/*
 * Checks, with tables of worked cases, how the compact bar, the anchored overlay and the side
 * panel get their physical rectangles, and how the page's JSON is read before it may place
 * anything. Lengths start as CSS pixels, are multiplied by a scale and end as whole physical
 * pixels; `nullopt` means that nothing is placed. Expected and actual rects both pass through
 * `show`, so a refusal and a rect are compared in the same form. The receipt tests start from a
 * layout that suits its snapshot, then alter the layout, the mode or the account to see what stops
 * it.
 */
#include "overlay/geometry_placement.hpp"

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "overlay/geometry_fixture.hpp"

namespace qm::overlay::geometry {
namespace {

using namespace testing;

// At scale 1 the bar starts 58 pixels below the work area's top and is centred: (1920 - 366) / 2 =
// 777. At scale 1.5 the width is 549 and the half pixel in 685.5 is dropped, which gives 685.
TEST(CompactOverlayRect, CentresABarNearTheTopAtEachScale) {
  struct Case {
    const char* name;
    fw::Monitor monitor;
    // The asked size in CSS pixels, before it is limited and scaled; `expected` is in physical
    // pixels.
    double width, height;
    std::optional<fw::PhysicalRect> expected;
  };
  // The margin is 12 CSS pixels. In a work area 100 high the bar has to end at 88, so its top
  // moves up from 58 to 100 - 12 - 72 = 16. At 90 high that sum would give 6, so the top stops at
  // 12 and the height shrinks to 90 - 24 = 66. At scale 2 the two margins need 48 pixels, the
  // whole width of a work area 48 wide, and nothing is placed.
  const Case cases[] = {
      {"scale 1", monitor(1, 0, 0, 1920, 1040), 366, 72, rect(777, 58, 366, 72)},
      {"scale 1.5: margin 18", monitor(1.5, 0, 0, 1920, 1040), 366, 72, rect(685, 87, 549, 108)},
      {"scale 1.25: offset 72.5 and width 457.5 go up", monitor(1.25, 0, 0, 1920, 1040), 366, 72,
       rect(731, 73, 458, 90)},
      {"work area offset", monitor(1, 100, -50, 1920, 1040), 366, 72, rect(877, 8, 366, 72)},
      {"width above the range uses 640", monitor(1, 0, 0, 1920, 1040), 1000, 72, rect(640, 58, 640, 72)},
      {"height below the range uses 56", monitor(1, 0, 0, 1920, 1040), 366, 10, rect(777, 58, 366, 56)},
      {"short work area: bottom stays one margin up", monitor(1, 0, 0, 1920, 100), 366, 72, rect(777, 16, 366, 72)},
      {"shorter still: never above one margin", monitor(1, 0, 0, 1920, 90), 366, 72, rect(777, 12, 366, 66)},
      {"narrow work area: the bar shrinks to fit", monitor(1, 0, 0, 40, 1040), 366, 72, rect(12, 58, 16, 72)},
      {"position saturates", monitor(1, i32_max - 10, 0, 1920, 1040), 366, 72, rect(i32_max, 58, 366, 72)},
      {"work area 31 high", monitor(1, 0, 0, 1920, 31), 366, 72, std::nullopt},
      {"margins fill the work area", monitor(2, 0, 0, 48, 1040), 366, 72, std::nullopt},
      {"scale 0", monitor(0, 0, 0, 1920, 1040), 366, 72, std::nullopt},
      {"scale above 16", monitor(16.5, 0, 0, 1920, 1040), 366, 72, std::nullopt},
      {"scale NaN", monitor(qnan, 0, 0, 1920, 1040), 366, 72, std::nullopt},
      {"width NaN", monitor(1, 0, 0, 1920, 1040), qnan, 72, std::nullopt},
      {"height infinite", monitor(1, 0, 0, 1920, 1040), 366, inf, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(show(compact_overlay_rect(c.monitor, c.width, c.height)), show(c.expected)) << c.name;
  }
}

TEST(CompactOverlayRect, OverlaySizeDefaultsWhenNotAsked) {
  // Zero stands for a size that was not asked for and selects the default.
  EXPECT_EQ(overlay_width(0), 366);
  EXPECT_EQ(overlay_height(0), 72);
  EXPECT_EQ(overlay_width(500), 500);
  EXPECT_EQ(overlay_height(60), 60);
  // The chat panel's edge uses at least the default width, and 72 high.
  EXPECT_EQ(chat_panel_edge(monitor(1, 0, 0, 1920, 1040), 0), 130);
  // The edge is the bar's bottom in physical pixels: 58 * 1.5 = 87 for the top plus 72 * 1.5 = 108
  // for the height gives 195. The asked width of 100 has no effect on it.
  EXPECT_EQ(chat_panel_edge(monitor(1.5, 0, 0, 1920, 1040), 100), 195);
  // A work area too low for the bar has no edge either, so a caller has to handle `nullopt` before
  // it places a panel.
  EXPECT_EQ(chat_panel_edge(monitor(1, 0, 0, 1920, 31), 0), std::nullopt);
}

TEST(AnchorOverlayRect, CoversThePillAtEachScale) {
  const CssRect viewport{0, 0, 1200, 800};
  // The overlay is 366 by 72 around a pill of 350 by 56, which leaves 8 CSS pixels on each side.
  // Its corner is therefore the pill's left and top, each less 8.
  const CssRect pill{100, 20, 350, 56};
  struct Case {
    const char* name;
    // The inner position is already physical, so the scale applies to the CSS offset alone: 300 +
    // (100 - 8) * 1.5 = 438.
    double inner_x, inner_y, scale;
    CssRect pill, viewport;
    // In CSS pixels. Unlike the compact bar, which raises a low height to 56, the anchored overlay
    // refuses a height outside its range.
    double height;
    std::optional<fw::PhysicalRect> expected;
  };
  // Rounding comes after the sum: 10 + 92.5 * 1.25 = 125.625 gives 126. The pill may pass the
  // viewport's edge by half a pixel, so a right side at 1200.5 is taken and one at 1200.6 is not.
  // The last case would need x = 2147483000 + 992, which is above the int32 maximum of 2147483647;
  // it is refused here, whereas the compact bar's position saturates.
  const Case cases[] = {
      {"scale 1.5", 300, 200, 1.5, pill, viewport, 72, rect(438, 218, 549, 108)},
      {"scale 1 at the corner", 0, 0, 1, {8, 8, 350, 56}, viewport, 72, rect(0, 0, 366, 72)},
      {"scale 1.25 rounds and raises", 10, 10, 1.25, {100.5, 20, 350, 56}, viewport, 72, rect(126, 25, 458, 90)},
      {"half a pixel rounds away from zero", 0, 0, 1, {8.5, 7.5, 350, 56}, viewport, 72, rect(1, -1, 366, 72)},
      {"taller overlay", 0, 0, 1, pill, viewport, 720, rect(92, 12, 366, 720)},
      {"0.5 past the right edge is taken", 0, 0, 1, {850.5, 20, 350, 56}, viewport, 72, rect(843, 12, 366, 72)},
      {"0.6 past the right edge", 0, 0, 1, {850.6, 20, 350, 56}, viewport, 72, std::nullopt},
      {"0.6 past the bottom edge", 0, 0, 1, {100, 744.6, 350, 56}, viewport, 72, std::nullopt},
      {"pill 349.5 wide", 0, 0, 1, {100, 20, 349.5, 56}, viewport, 72, std::nullopt},
      {"pill 57 high", 0, 0, 1, {100, 20, 350, 57}, viewport, 72, std::nullopt},
      {"pill left of the viewport", 0, 0, 1, {100, 20, 350, 56}, {101, 0, 1200, 800}, 72, std::nullopt},
      {"pill above the viewport", 0, 0, 1, {100, 20, 350, 56}, {0, 21, 1200, 800}, 72, std::nullopt},
      {"empty viewport", 0, 0, 1, pill, {0, 0, 0, 800}, 72, std::nullopt},
      {"height 60 is below the anchored range", 0, 0, 1, pill, viewport, 60, std::nullopt},
      {"height 721", 0, 0, 1, pill, viewport, 721, std::nullopt},
      {"scale 0", 0, 0, 0, pill, viewport, 72, std::nullopt},
      {"scale 17", 0, 0, 17, pill, viewport, 72, std::nullopt},
      {"NaN pill", 0, 0, 1, {qnan, 20, 350, 56}, viewport, 72, std::nullopt},
      {"infinite inner position", inf, 0, 1, pill, viewport, 72, std::nullopt},
      {"infinite viewport", 0, 0, 1, pill, {0, 0, inf, 800}, 72, std::nullopt},
      {"beyond the int32 range", 2147483000, 0, 1, {1000, 20, 350, 56}, {0, 0, 2000, 800}, 72, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(show(anchor_overlay_rect(c.inner_x, c.inner_y, c.scale, c.pill, c.viewport, c.height)), show(c.expected))
        << c.name;
  }
}

TEST(SidePanelRect, SitsOnTheRightBelowTheEdge) {
  struct Case {
    const char* name;
    fw::Monitor monitor;
    // Physical y of the bar's bottom, as `chat_panel_edge` gives it: 130 at scale 1 and 195 at
    // scale 1.5.
    std::int32_t edge;
    std::optional<fw::PhysicalRect> expected;
  };
  // The panel is 420 wide with a margin of 16, both in CSS pixels. At scale 1, x = 1920 - 16 - 420
  // = 1484, y = 130 + 16 = 146 and the height is 1040 - 16 - 146 = 878. An edge above the work
  // area counts as its top, so y = 100 + 16 = 116. A work area 32 wide leaves no width, which is
  // raised to 1, but an edge at 1010 leaves no height and gives no panel.
  const Case cases[] = {
      {"scale 1 below the bar", monitor(1, 0, 0, 1920, 1040), 130, rect(1484, 146, 420, 878)},
      {"scale 1.5", monitor(1.5, 0, 0, 1920, 1040), 195, rect(1266, 219, 630, 797)},
      {"scale 1.25: 20 and 525", monitor(1.25, 0, 0, 1920, 1040), 163, rect(1375, 183, 525, 837)},
      {"edge above the work area", monitor(1, 0, 100, 1920, 1040), -500, rect(1484, 116, 420, 1008)},
      {"narrower than two margins and a pixel", monitor(1, 0, 0, 32, 1040), 130, rect(15, 146, 1, 878)},
      {"edge past the bottom", monitor(1, 0, 0, 1920, 1040), 1010, std::nullopt},
      {"scale 0", monitor(0, 0, 0, 1920, 1040), 130, std::nullopt},
      {"negative scale", monitor(-1, 0, 0, 1920, 1040), 130, std::nullopt},
      {"infinite scale", monitor(inf, 0, 0, 1920, 1040), 130, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(show(side_panel_rect(c.monitor, c.edge)), show(c.expected)) << c.name;
  }
}

TEST(ReadCssRect, TakesJsonNumbersOnly) {
  EXPECT_EQ(read_css_rect(json::Value::parse(R"({"left":1,"top":2.5,"width":350,"height":56.0})")),
            (CssRect{1, 2.5, 350, 56}));
  // The largest 64-bit unsigned integer has no exact double. The literal below rounds to the same
  // value, so the case shows that integers above the signed range are converted and not refused.
  EXPECT_EQ(read_css_rect(json::Value::parse(R"({"left":-4,"top":18446744073709551615,"width":1,"height":1})")),
            (CssRect{-4, 18446744073709551615.0, 1, 1}));
  // Text, null and booleans are not converted to numbers, and one bad or absent side rejects the
  // whole rect.
  for (const char* text : {R"({"left":"1","top":2,"width":3,"height":4})", R"({"top":2,"width":3,"height":4})",
                           R"({"left":null,"top":2,"width":3,"height":4})",
                           R"({"left":true,"top":2,"width":3,"height":4})", R"([1,2,3,4])", "null"}) {
    EXPECT_EQ(read_css_rect(json::Value::parse(text)), std::nullopt) << text;
  }
}

// The NativeLayout the page reports for each kind, and the snapshot it goes with.
json::Value layout_of(const char* kind) {
  // The session and the epoch start as null, which suits a shortcut. A call then fills in both, a
  // meeting the session alone.
  json::Value layout = {{"version", 1},
                        {"kind", kind},
                        {"actorId", "actor-1"},
                        {"sessionId", nullptr},
                        {"controllerEpoch", nullptr},
                        {"windowLifetime", "8:1500"},
                        {"receipt",
                         {{"coordinateSpace", "webview-client-css-pixels"},
                          {"revision", 3},
                          {"rect", {{"left", 100}, {"top", 20}, {"width", 350}, {"height", 56}}},
                          {"viewport", {{"left", 0}, {"top", 0}, {"width", 1200}, {"height", 800}}}}}};
  if (std::string(kind) == "call") {
    layout["sessionId"] = "call-1";
    layout["controllerEpoch"] = 3;
  } else if (std::string(kind) == "meeting") {
    layout["sessionId"] = "rec-1";
  }
  return layout;
}

json::Value snapshot_of(const char* mode) {
  // Both sessions are present whatever the mode is, so a call refused in mode `ready` is refused
  // for its mode and not for lack of an id to match.
  return {{"mode", mode},
          {"call", {{"sessionId", "call-1"}, {"controllerEpoch", 3}}},
          {"meeting", {{"sessionId", "rec-1"}}}};
}

TEST(ReadPillReceipt, TakesOnlyALayoutOfThisLifetimeAccountAndState) {
  struct Case {
    const char* name;
    const char* kind;
    const char* mode;
    // Edits a layout built anew for the case, so no change carries over to the next one.
    std::function<void(json::Value&)> change;
    bool placed;
  };
  const auto none = [](json::Value&) {};
  // Integers have to be JSON integers: 3.0 does not match epoch 3, and 1.0 is not version 1. For a
  // shortcut, an absent session or epoch counts the same as null. An epoch of 0 is still an epoch,
  // so it rules out a meeting.
  const Case cases[] = {
      {"shortcut while ready", "shortcut", "ready", none, true},
      {"meeting while recording", "meeting", "meeting_recording", none, true},
      {"call during the call", "call", "tarn_call", none, true},
      {"call with another controller epoch", "call", "tarn_call", [](json::Value& l) { l["controllerEpoch"] = 4; }, false},
      {"call epoch as a float", "call", "tarn_call", [](json::Value& l) { l["controllerEpoch"] = 3.0; }, false},
      {"call of another session", "call", "tarn_call", [](json::Value& l) { l["sessionId"] = "call-2"; }, false},
      {"call while ready", "call", "ready", none, false},
      {"meeting with an epoch", "meeting", "meeting_recording", [](json::Value& l) { l["controllerEpoch"] = 0; }, false},
      {"meeting of another recording", "meeting", "meeting_recording", [](json::Value& l) { l["sessionId"] = "x"; },
       false},
      {"shortcut with a session", "shortcut", "ready", [](json::Value& l) { l["sessionId"] = "x"; }, false},
      {"shortcut without the null keys", "shortcut", "ready",
       [](json::Value& l) { l.erase("sessionId"), l.erase("controllerEpoch"); }, true},
      {"shortcut while recording", "shortcut", "meeting_recording", none, false},
      {"another kind", "panel", "ready", none, false},
      {"version 1.0", "shortcut", "ready", [](json::Value& l) { l["version"] = 1.0; }, false},
      {"version 2", "shortcut", "ready", [](json::Value& l) { l["version"] = 2; }, false},
      {"another window lifetime", "shortcut", "ready", [](json::Value& l) { l["windowLifetime"] = "8:1501"; }, false},
      {"another account", "shortcut", "ready", [](json::Value& l) { l["actorId"] = "actor-2"; }, false},
      {"no account on either side", "shortcut", "ready", [](json::Value& l) { l["actorId"] = nullptr; }, false},
      {"other coordinate space", "shortcut", "ready",
       [](json::Value& l) { l["receipt"]["coordinateSpace"] = "native-monitor-canvas-css-pixels"; }, false},
      {"revision 0", "shortcut", "ready", [](json::Value& l) { l["receipt"]["revision"] = 0; }, false},
      {"revision 1.5", "shortcut", "ready", [](json::Value& l) { l["receipt"]["revision"] = 1.5; }, false},
      {"revision as text", "shortcut", "ready", [](json::Value& l) { l["receipt"]["revision"] = "3"; }, false},
      {"rect without a top", "shortcut", "ready", [](json::Value& l) { l["receipt"]["rect"].erase("top"); }, false},
      {"no viewport", "shortcut", "ready", [](json::Value& l) { l["receipt"].erase("viewport"); }, false},
  };
  for (const auto& c : cases) {
    json::Value layout = layout_of(c.kind);
    c.change(layout);
    const json::Value snapshot = snapshot_of(c.mode);
    // The lifetime and the account repeat what `layout_of` writes, so the unchanged layout
    // matches. Both records are passed by pointer and have to live through the call.
    const auto receipt = read_pill_receipt({&layout, &snapshot, "8:1500", std::string("actor-1")});
    EXPECT_EQ(receipt.has_value(), c.placed) << c.name;
    // The rects come back in CSS pixels, just as the page gave them; no scale has been applied
    // yet.
    if (receipt) {
      EXPECT_EQ(receipt->pill, (CssRect{100, 20, 350, 56})) << c.name;
      EXPECT_EQ(receipt->viewport, (CssRect{0, 0, 1200, 800})) << c.name;
    }
  }
}

TEST(ReadPillReceipt, NeedsBothRecordsAndMatchesAMissingAccount) {
  const json::Value layout = layout_of("shortcut");
  const json::Value snapshot = snapshot_of("ready");
  // Either record may be null, which gives no receipt.
  EXPECT_FALSE(read_pill_receipt({nullptr, &snapshot, "8:1500", std::string("actor-1")}));
  EXPECT_FALSE(read_pill_receipt({&layout, nullptr, "8:1500", std::string("actor-1")}));

  // Signed out on both sides: the page's actorId is not a text and no actor is known.
  json::Value anonymous = layout;
  anonymous["actorId"] = nullptr;
  EXPECT_TRUE(read_pill_receipt({&anonymous, &snapshot, "8:1500", std::nullopt}));
  // An account missing on one side alone is a mismatch: the page still names `actor-1`.
  EXPECT_FALSE(read_pill_receipt({&layout, &snapshot, "8:1500", std::nullopt}));
}

}  // namespace
}  // namespace qm::overlay::geometry
