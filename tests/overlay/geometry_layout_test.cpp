/*
 * Checks the path from a monitor to the chat panel's place on it. The monitor and the bar's edge
 * give a canvas with an id; a layout the page reports in CSS pixels is matched against the frame
 * now presented, then mapped into that canvas in physical pixels. The last test goes the other way
 * and describes the canvas and the window to the page. Most tables share one monitor at scale 1.5,
 * so the numbers of one test return in the next, and a refusal shows as an empty result.
 */
#include "overlay/geometry_layout.hpp"

#include <functional>
#include <limits>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "overlay/geometry_fixture.hpp"

namespace qm::overlay::geometry {
namespace {

using namespace testing;

// At scale 1.5 the edge is 130 * 1.5 = 195 and the margin 16 * 1.5 = 24. The canvas then starts at
// 24 and 195 + 24 = 219, is 1920 - 48 = 1872 wide and 1040 - 219 - 24 = 797 high. Edge and margin
// are rounded to whole pixels: 162.5 becomes 163.
TEST(MaximumViewport, IsTheWorkAreaBelowTheBarLessAMargin) {
  struct Case {
    const char* name;
    fw::Monitor monitor;
    std::optional<fw::PhysicalRect> canvas;
    const char* id;
  };
  const Case cases[] = {
      {"scale 1.5: edge 195, margin 24", monitor(1.5), rect(24, 219, 1872, 797), "24:219:1872:797:1.5"},
      {"scale 1: edge 130, no fraction in the id", monitor(1), rect(16, 146, 1888, 878), "16:146:1888:878:1"},
      {"scale 1.25: edge 163, margin 20", monitor(1.25), rect(20, 183, 1880, 837), "20:183:1880:837:1.25"},
      {"scale 2 on a monitor to the left", monitor(2, -3840, 0, 3840, 2080), rect(-3808, 292, 3776, 1756),
       "-3808:292:3776:1756:2"},
      {"a scale that has no short decimal", monitor(0.1 + 0.2), rect(5, 44, 1910, 991),
       "5:44:1910:991:0.30000000000000004"},
  };
  for (const auto& c : cases) {
    const auto edge = chat_panel_edge(c.monitor, 0);
    ASSERT_TRUE(edge) << c.name;
    const auto canvas = maximum_viewport_rect(c.monitor, *edge);
    // Compared as text, so a failure prints the numbers and a missing rectangle reads as "none".
    EXPECT_EQ(show(canvas), show(c.canvas)) << c.name;
    if (canvas) {
      // The scale is written in the shortest form that reads back as the same double: 1 has no
      // fraction, while 0.1 + 0.2 needs all its digits. Ids are compared as text, so the form must
      // not vary.
      EXPECT_EQ(format_canvas_id(*canvas, c.monitor.scale_factor), c.id) << c.name;
    }
  }
}

TEST(MaximumViewport, RefusesMonitorsWithoutRoom) {
  struct Case {
    const char* name;
    fw::Monitor monitor;
    std::int32_t edge;
  };
  // The first case leaves 32 - 2 * 16 = 0 pixels of width. In the second the top would be 1024 +
  // 16 = 1040, already the bottom of the work area. In the last, y plus height does not fit in 32
  // bits.
  const Case cases[] = {
      {"work area two margins wide", monitor(1, 0, 0, 32, 1040), 0},
      {"edge past the bottom", monitor(1), 1024},
      {"scale 0", monitor(0), 0},
      {"scale 17", monitor(17), 0},
      {"scale NaN", monitor(qnan), 0},
      {"bottom beyond int32", monitor(1, 0, std::numeric_limits<std::int32_t>::max() - 100, 1920, 1040), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(show(maximum_viewport_rect(c.monitor, c.edge)), "none") << c.name;
}

TEST(MapLayoutRect, MapsCanvasCssPixelsIntoTheCanvasWithinTheTolerance) {
  // Scale 1.5: the canvas (24, 219, 1872, 797) is 1248 by 531.33 CSS pixels.
  const fw::Monitor m = monitor(1.5);
  const std::int32_t edge = 195;
  struct Case {
    const char* name;
    CssRect css;
    std::optional<fw::PhysicalRect> expected;
  };
  // The first panel starts at 24 + 828 * 1.5 = 1266 and ends at 1896, the canvas's right edge. In
  // the second, 15.45 rounds to 15 but the width 150.15 goes up to 151. An overshoot of 0.0009
  // would make the width 631, so it is clipped back to 630.
  const Case cases[] = {
      {"panel on the right", {828, 0, 420, 500}, rect(1266, 219, 630, 750)},
      {"positions round, sizes go up", {10.3, 0.5, 100.1, 40}, rect(39, 220, 151, 60)},
      {"right edge 0.0009 past the canvas is taken, clipped", {828, 0, 420.0009, 10}, rect(1266, 219, 630, 15)},
      {"right edge 0.002 past", {828, 0, 420.002, 10}, std::nullopt},
      {"bottom within the tolerance", {0, 31.3333333, 10, 500.0009}, rect(24, 266, 15, 750)},
      {"bottom past the tolerance", {0, 31.3333333, 10, 500.002}, std::nullopt},
      {"width 0", {0, 0, 0, 10}, std::nullopt},
      {"negative top", {0, -1, 10, 10}, std::nullopt},
      {"negative left", {-0.5, 0, 10, 10}, std::nullopt},
      {"NaN", {qnan, 0, 10, 10}, std::nullopt},
      {"infinite height", {0, 0, 10, inf}, std::nullopt},
      {"enormous left", {1e300, 0, 10, 10}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(show(map_layout_rect(m, edge, c.css)), show(c.expected)) << c.name;
}

// A layout that passes both the matching and the mapping: its frame fields agree with
// presented_frame, and its canvas id and rectangle with the monitor at scale 1.5.
json::Value chat_layout(std::uint64_t revision = 2) {
  return {{"version", 1},
          {"coordinateSpace", "native-monitor-canvas-css-pixels"},
          {"windowLifetime", "8:1500"},
          {"frameEpoch", 5},
          {"frameId", "native:3"},
          {"actorId", "actor-1"},
          {"revision", revision},
          {"canvasId", "24:219:1872:797:1.5"},
          {"hasChildren", false},
          {"rect", {{"left", 828}, {"top", 0}, {"width", 420}, {"height", 500}}}};
}

// The native side of the same frame. The cases below change one side or the other and leave the
// rest in agreement.
ChatFrameFacts presented_frame() {
  ChatFrameFacts facts;
  facts.window_lifetime = "8:1500";
  facts.chat_confirmed = true;
  facts.saved_frame_is_chat = true;
  facts.frame_epoch = 5;
  facts.presented_frame_id = "native:3";
  facts.actor_id = "actor-1";
  return facts;
}

TEST(MatchNativeChatLayout, TakesOnlyTheFrameNowPresented) {
  struct Case {
    const char* name;
    std::function<void(json::Value&, ChatFrameFacts&)> change;
    bool matches;
  };
  // Numbers have to be integers in the JSON itself: 1.0 and 5.0 are refused although they equal 1
  // and 5. A pending id does no harm while it names the presented frame; another one means that a
  // newer control is on its way.
  const Case cases[] = {
      {"the presented frame", [](json::Value&, ChatFrameFacts&) {}, true},
      {"pending id equal to it", [](json::Value&, ChatFrameFacts& f) { f.pending_frame_id = "native:3"; }, true},
      {"another control pending", [](json::Value&, ChatFrameFacts& f) { f.pending_frame_id = "native:4"; }, false},
      {"version 1.0", [](json::Value& l, ChatFrameFacts&) { l["version"] = 1.0; }, false},
      {"other coordinate space",
       [](json::Value& l, ChatFrameFacts&) { l["coordinateSpace"] = "webview-client-css-pixels"; }, false},
      {"another window lifetime", [](json::Value& l, ChatFrameFacts&) { l["windowLifetime"] = "9:1500"; }, false},
      {"not confirmed", [](json::Value&, ChatFrameFacts& f) { f.chat_confirmed = false; }, false},
      {"saved frame of another kind", [](json::Value&, ChatFrameFacts& f) { f.saved_frame_is_chat = false; }, false},
      {"older frame epoch", [](json::Value& l, ChatFrameFacts&) { l["frameEpoch"] = 4; }, false},
      {"frame epoch as a float", [](json::Value& l, ChatFrameFacts&) { l["frameEpoch"] = 5.0; }, false},
      {"negative frame epoch", [](json::Value& l, ChatFrameFacts& f) { l["frameEpoch"] = -1, f.frame_epoch = 0; },
       false},
      {"frame id of an older frame", [](json::Value& l, ChatFrameFacts&) { l["frameId"] = "native:2"; }, false},
      {"nothing presented", [](json::Value&, ChatFrameFacts& f) { f.presented_frame_id.reset(); }, false},
      {"another account", [](json::Value& l, ChatFrameFacts&) { l["actorId"] = "actor-2"; }, false},
      {"no account known", [](json::Value&, ChatFrameFacts& f) { f.actor_id.reset(); }, false},
      {"revision 0", [](json::Value& l, ChatFrameFacts&) { l["revision"] = 0; }, false},
      {"revision 1.5", [](json::Value& l, ChatFrameFacts&) { l["revision"] = 1.5; }, false},
  };
  for (const auto& c : cases) {
    // Both sides are built anew for each case, so one change cannot leak into the next.
    json::Value layout = chat_layout();
    ChatFrameFacts facts = presented_frame();
    c.change(layout, facts);
    EXPECT_EQ(match_native_chat_layout(facts, layout), c.matches) << c.name;
  }
  EXPECT_EQ(layout_revision(chat_layout(7)), 7u);
  // A negative revision gives no value instead of wrapping to a large unsigned number.
  EXPECT_EQ(layout_revision(json::Value{{"revision", -3}}), std::nullopt);
}

TEST(MapNativeChatLayout, NeedsThisMonitorsCanvasAndARectThatFits) {
  const auto mapped = map_native_chat_layout(monitor(1.5), 0, chat_layout());
  ASSERT_TRUE(mapped);
  EXPECT_EQ(mapped->canvas_id, "24:219:1872:797:1.5");
  EXPECT_EQ(show(mapped->rect), show(rect(1266, 219, 630, 750)));
  // The minimum is the panel's own size in CSS pixels, capped at 320 by 56. Here 630 / 1.5 = 420
  // and 500 are both cut down; the 300 by 60 rectangle below gives 200 by 40 and stays as it is.
  EXPECT_EQ(layout_minimum_size(mapped->rect, 1.5), (fw::LogicalSize{320, 56}));
  EXPECT_EQ(layout_minimum_size(rect(0, 0, 300, 60), 1.5), (fw::LogicalSize{200, 40}));

  struct Case {
    const char* name;
    fw::Monitor monitor;
    std::function<void(json::Value&)> change;
  };
  // The first two monitors yield other canvas ids, so a layout made for one monitor is not used on
  // another. In the last case 828 + 421 = 1249 goes past the canvas width of 1248.
  const Case refused[] = {
      {"made for another scale", monitor(1.25), [](json::Value&) {}},
      {"made for another monitor", monitor(1.5, 1920), [](json::Value&) {}},
      {"canvas id as a number", monitor(1.5), [](json::Value& l) { l["canvasId"] = 24; }},
      {"rect without a left", monitor(1.5), [](json::Value& l) { l["rect"].erase("left"); }},
      {"rect left as text", monitor(1.5), [](json::Value& l) { l["rect"]["left"] = "828"; }},
      {"rect too wide", monitor(1.5), [](json::Value& l) { l["rect"]["width"] = 421; }},
  };
  for (const auto& c : refused) {
    json::Value layout = chat_layout();
    c.change(layout);
    EXPECT_FALSE(map_native_chat_layout(c.monitor, 0, layout)) << c.name;
  }
}

TEST(ManagedHostBlock, DescribesTheCanvasInCssPixels) {
  const auto chat = chat_canvas(monitor(1.5), 0);
  ASSERT_TRUE(chat);
  EXPECT_EQ(chat->id, "24:219:1872:797:1.5");
  // The side panel is 420 CSS pixels or 630 physical ones wide, stands at the right end of the
  // canvas and takes its full height.
  EXPECT_EQ(show(chat->side), show(rect(1266, 219, 630, 797)));

  // The window stands three pixels above the canvas, so its top is (216 - 219) / 1.5 = -2. The
  // rectangle is reported as it is, not clipped to the canvas; its left is (1266 - 24) / 1.5 =
  // 828.
  const json::Value block = managed_host_block(*chat, {1266, 216}, {630, 797}, 4);
  const json::Value expected = {
      {"version", 1},
      {"canvasId", "24:219:1872:797:1.5"},
      {"maximumViewport", {{"width", 1248.0}, {"height", 797 / 1.5}}},
      {"baseWidth", 420.0},
      {"currentRect", {{"left", 828.0}, {"top", -2.0}, {"width", 420.0}, {"height", 797 / 1.5}}},
      {"acceptedRevision", 4u},
  };
  EXPECT_TRUE(json::exact_equal(block, expected)) << block.dump();

  const json::Value frame = chat_native_frame("8:1500", 5, "native:3", block);
  // Compared as written text, which also fixes the order of the keys: they come out sorted by
  // name.
  EXPECT_EQ(json::write(frame).value(),
            R"({"active":true,"frameEpoch":5,"frameId":"native:3","kind":"chat","managedHost":)" +
                json::write(block).value() + R"(,"version":1,"windowLifetime":"8:1500"})");

  // A work area 31 pixels high ends above the bar's edge at 130, so there is no canvas to
  // describe.
  EXPECT_FALSE(chat_canvas(monitor(1, 0, 0, 1920, 31), 0));
}

}  // namespace
}  // namespace qm::overlay::geometry
