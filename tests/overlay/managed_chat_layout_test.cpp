// The page's chat layout applied to window `main` through the page reads, and
// the chat frame that reports the canvas and the accepted revision back.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

#include "overlay/frame_log.hpp"
#include "overlay/overlay_fixture.hpp"

namespace qm::overlay::testing {
namespace {

using ::testing::Contains;
using ::testing::IsEmpty;
using ::testing::Not;

const std::string actor = "actor-1";
// The work area below the bar (ending at 130), less 16 on each side.
const std::string canvas_id = "16:146:1888:878:1";

// Keeps the size, position and minimum size calls in the order they were made, so that frames sent
// to the page do not disturb the comparison. `rfind` at position 0 tests for a prefix.
std::vector<std::string> geometry_ops(HeadlessWindow& main) {
  std::vector<std::string> ops;
  for (const auto& op : main.operations()) {
    if (op.rfind("set_size", 0) == 0 || op.rfind("set_position", 0) == 0 || op.rfind("set_min_size", 0) == 0) {
      ops.push_back(op);
    }
  }
  return ops;
}

// A chat presentation the page confirmed, with its own reads numbered from 1.
class ChatLayout {
 public:
  // The order matters: presenting dispatches the frame, whose id the acknowledgement must carry,
  // and only after that read can the reply and `chat_confirmed` be awaited. The read inside the
  // constructor takes number 1.
  explicit ChatLayout(Session& s) : s_(s) {
    reply_ = s.chat_present();
    id_ = s.dispatched_id();
    read({{"lastAck", {{"id", id_}, {"ok", true}}}});
    EXPECT_TRUE(s.wait(reply_).ok());
    EXPECT_TRUE(s.until([&] { return s.state().inner.lock()->chat_confirmed; }));
  }

  const std::string& id() const { return id_; }
  // Read from the state on every call, since presenting the chat again changes the number. `id`
  // stays that of the first presentation.
  std::uint64_t epoch() { return s_.state().inner.lock()->frame_epoch; }

  // Builds a layout that matches the current frame, account and canvas; tests then spoil one
  // field. Its revision is the page's layout revision, separate from the read number in
  // `revision_`.
  Json layout(std::uint64_t revision, Json rect) {
    return {{"version", 1},
            {"coordinateSpace", "native-monitor-canvas-css-pixels"},
            {"windowLifetime", s_.state().window_lifetime},
            {"frameEpoch", epoch()},
            {"frameId", id_},
            {"actorId", actor},
            {"revision", revision},
            {"canvasId", canvas_id},
            {"rect", std::move(rect)}};
  }

  // Every read names the account and gets the next number, even when it repeats the same content.
  void read(Json extra = Json::object()) {
    extra["actorId"] = actor;
    s_.apply(page_read(std::move(extra)), ++revision_);
  }
  void read_layout(const Json& layout) { read({{"nativeChatLayout", layout}}); }

 private:
  Session& s_;
  Session::Slot reply_;
  std::string id_;
  std::uint64_t revision_ = 0;
};

// On a canvas that starts at 16,146 this becomes x = 16 + 1000 = 1016 and y = 146 + 10.4, rounded
// to 156. The width 600.2 is raised to 601 so that nothing is cut off.
const Json panel_rect = {{"left", 1000}, {"top", 10.4}, {"width", 600.2}, {"height", 500}};

TEST_F(OverlayTest, AMatchingLayoutMovesMainAndIsReportedBack) {
  run([](Session& s) {
    ChatLayout chat(s);
    // The confirmation's read already sent the first chat frame.
    auto sent = frames(s.main());
    ASSERT_FALSE(sent.empty());
    const Json first = sent.back();
    EXPECT_EQ(first["kind"], "chat");
    EXPECT_EQ(first["frameEpoch"], chat.epoch());
    EXPECT_EQ(first["frameId"], chat.id());
    // Before any layout is accepted the window is the default side panel: 420 wide at the canvas's
    // right, so left is 1888 - 420 = 1468. Revision 0 means that none is accepted.
    const Json expected_host = {{"version", 1},
                                {"canvasId", canvas_id},
                                {"maximumViewport", {{"width", 1888.0}, {"height", 878.0}}},
                                {"baseWidth", 420.0},
                                {"currentRect", {{"left", 1468.0}, {"top", 0.0}, {"width", 420.0}, {"height", 878.0}}},
                                {"acceptedRevision", 0}};
    EXPECT_TRUE(json::exact_equal(first["managedHost"], expected_host)) << first["managedHost"].dump();

    s.main().clear_operations();
    chat.read_layout(chat.layout(1, panel_rect));
    EXPECT_THAT(geometry_ops(s.main()),
                ::testing::ElementsAre("set_min_size 320x56", "set_size 601x500", "set_position 1016,156"));
    sent = frames(s.main());
    ASSERT_EQ(sent.size(), 1u) << "the applier's second publish finds the frame unchanged";
    EXPECT_EQ(sent[0]["managedHost"]["acceptedRevision"], 1);
    // Positions are reported relative to the canvas: 1016 - 16 = 1000.
    EXPECT_EQ(sent[0]["managedHost"]["currentRect"]["left"], 1000.0);

    // The same layout again, or an unchanged read: nothing moves, nothing is sent.
    s.main().clear_operations();
    chat.read_layout(chat.layout(1, panel_rect));
    chat.read();
    EXPECT_THAT(s.main().operations(), IsEmpty());

    // A higher revision is applied.
    chat.read_layout(chat.layout(2, {{"left", 0}, {"top", 0}, {"width", 300}, {"height", 200}}));
    EXPECT_THAT(geometry_ops(s.main()), Contains("set_position 16,146"));
    EXPECT_EQ(last_frame(s.main())["managedHost"]["acceptedRevision"], 2);

    // Presenting the chat again keeps the page's geometry, with a new frame number.
    s.main().clear_operations();
    auto again = s.chat_present();
    const std::string second = s.dispatched_id();  // counted since the clear
    // Only the minimum size is set. A size or position call here would throw away the place the
    // page chose.
    EXPECT_THAT(geometry_ops(s.main()), ::testing::ElementsAre("set_min_size 320x320"));
    EXPECT_EQ(last_frame(s.main())["frameEpoch"], chat.epoch());
    EXPECT_EQ(last_frame(s.main())["frameId"], second);
    // The host data is absent from this frame, which is sent before the page has acknowledged the
    // second presentation.
    EXPECT_FALSE(last_frame(s.main()).contains("managedHost"));
    chat.read({{"lastAck", {{"id", second}, {"ok", true}}}});
    EXPECT_TRUE(s.wait(again).ok());
  });
}

TEST_F(OverlayTest, ALayoutThatIsNotThisFramesOrDoesNotFitMovesNothing) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    std::function<void(Json&)> change;
  };
  // In the last case the right side is 1000 + 888.002 = 1888.002, which is 0.002 past the canvas
  // and so beyond the tolerance.
  const std::vector<Case> cases = {
      {"an older frame number", [](Json& l) { l["frameEpoch"] = l["frameEpoch"].get<std::uint64_t>() - 1; }},
      {"another frame id", [](Json& l) { l["frameId"] = "native:999"; }},
      {"another account", [](Json& l) { l["actorId"] = "actor-2"; }},
      {"another lifetime", [](Json& l) { l["windowLifetime"] = "1:2"; }},
      {"version 1.0", [](Json& l) { l["version"] = 1.0; }},
      {"revision 0", [](Json& l) { l["revision"] = 0; }},
      {"another canvas", [](Json& l) { l["canvasId"] = "16:146:1888:878:1.25"; }},
      {"a canvas id that is no string", [](Json& l) { l["canvasId"] = nullptr; }},
      {"a NaN left", [=](Json& l) { l["rect"]["left"] = nan; }},
      {"an infinite width", [=](Json& l) { l["rect"]["width"] = inf; }},
      {"a negative top", [](Json& l) { l["rect"]["top"] = -0.5; }},
      {"a width of 0", [](Json& l) { l["rect"]["width"] = 0; }},
      {"an enormous height", [](Json& l) { l["rect"]["height"] = 1e300; }},
      {"a left given as text", [](Json& l) { l["rect"]["left"] = "0"; }},
      {"0.002 too wide", [](Json& l) { l["rect"] = {{"left", 1000}, {"top", 0}, {"width", 888.002}, {"height", 10}}; }},
  };
  run([&](Session& s) {
    ChatLayout chat(s);
    s.main().clear_operations();
    std::uint64_t revision = 1;
    for (const auto& c : cases) {
      // The revision rises with each case, so a layout is not refused merely for repeating an
      // earlier one. `change` runs afterwards and may overwrite it.
      Json layout = chat.layout(revision++, panel_rect);
      c.change(layout);
      chat.read_layout(layout);
      EXPECT_THAT(geometry_ops(s.main()), IsEmpty()) << c.name;
      EXPECT_FALSE(s.state().inner.lock()->accepted_chat_layout) << c.name;
    }
    // Within the tolerance of 0.001 it fits, cut at the canvas's right edge.
    chat.read_layout(chat.layout(revision, {{"left", 1000}, {"top", 0}, {"width", 888.0009}, {"height", 10}}));
    // The width 888.0009 would be raised to 889 and end one pixel past the canvas, so it is cut to
    // 888.
    EXPECT_THAT(geometry_ops(s.main()), Contains("set_size 888x10"));
  });
}

TEST_F(OverlayTest, NoLayoutOrFrameWithoutAMonitorOrWhileAnotherControlPresents) {
  run([](Session& s) {
    ChatLayout chat(s);
    s.main().clear_operations();

    s.main().set_monitor(std::nullopt);
    chat.read_layout(chat.layout(1, panel_rect));
    // Checks all operations and not just the geometry, because no frame may be sent either.
    EXPECT_THAT(s.main().operations(), IsEmpty());
    s.main().clear_monitor_override();

    // A pending id other than the chat's own means that another control is being presented, and
    // the layout has to wait.
    s.state().inner.lock()->pending_frame_id = "native:999";
    chat.read_layout(chat.layout(2, panel_rect));
    EXPECT_THAT(s.main().operations(), IsEmpty());
    s.state().inner.lock()->pending_frame_id.reset();

    // With the monitor back and nothing pending, the same rect is applied, so the two refusals
    // above came from those conditions.
    chat.read_layout(chat.layout(3, panel_rect));
    EXPECT_THAT(geometry_ops(s.main()), Not(IsEmpty()));
  });
}

TEST_F(OverlayTest, AWindowKeptElsewhereReportsNoAcceptedRevisionAndIsNotRetried) {
  run([](Session& s) {
    ChatLayout chat(s);
    // The size call still succeeds, so the window ends up with the new size in the old place.
    s.main().fail_always("set_position", "the window manager keeps it");
    s.main().clear_operations();
    chat.read_layout(chat.layout(1, panel_rect));
    EXPECT_THAT(geometry_ops(s.main()), ::testing::ElementsAre("set_min_size 320x56", "set_size 601x500"));
    auto sent = frames(s.main());
    ASSERT_FALSE(sent.empty()) << "the new size changes the frame";
    EXPECT_EQ(sent.back()["managedHost"]["acceptedRevision"], 0);

    s.main().clear_operations();
    // The failed layout is remembered: sending it again does not start another attempt, which
    // would otherwise repeat with every read.
    chat.read_layout(chat.layout(1, panel_rect));
    EXPECT_THAT(geometry_ops(s.main()), IsEmpty());
  });
}

// At scale 2 the toolkit places windows in logical pixels: a layout of odd
// physical pixels (113,313 601x301) lands on the even ones beside it. That
// still counts as applied; a window elsewhere does not.
TEST_F(OverlayTest, AtAWholeScaleALayoutCountsWhereTheToolkitCanPutIt) {
  fw::Monitor monitor;
  monitor.name = "TWO";
  monitor.scale_factor = 2;
  monitor.work_area = monitor.bounds = {{0, 0}, {2560, 1400}};
  // Set before `run`, so the session starts on this monitor.
  platform_->set_monitors({monitor}, 0);
  struct Case {
    const char* name;
    fw::PhysicalPosition position;
    fw::PhysicalSize size;
    int accepted;
  };
  // Halved and rounded up, 113,313 becomes 57,157 in logical pixels, which is 114,314 in physical
  // ones; 601x301 becomes 602x302 in the same way. Being close is not enough: 312 is one pixel
  // from 313 but is not where the rounding leads, so it does not count.
  const std::vector<Case> cases = {
      {"exactly the layout", {113, 313}, {601, 301}, 1},
      {"the toolkit's grid", {114, 314}, {602, 302}, 1},
      {"a grid point further", {116, 314}, {602, 302}, 0},
      {"above", {114, 312}, {602, 302}, 0},
      {"a size the grid does not give", {114, 314}, {604, 302}, 0},
  };
  run([&](Session& s) {
    ChatLayout chat(s);
    // At scale 2 the canvas starts at 32,292, so x = 32 + 40.5 * 2 = 113 and y = 292 + 10.5 * 2 =
    // 313. The size is 300.5 * 2 = 601 by 150.5 * 2 = 301.
    Json layout = chat.layout(1, {{"left", 40.5}, {"top", 10.5}, {"width", 300.5}, {"height", 150.5}});
    layout["canvasId"] = "32:292:2496:1076:2";
    s.main().clear_operations();
    chat.read_layout(layout);
    ASSERT_THAT(geometry_ops(s.main()), Contains("set_position 113,313"));
    for (const auto& c : cases) {
      // The test moves the window itself and then sends a read without a layout. The reported
      // revision therefore depends on where the window is now, and falls back to 0 once it is
      // elsewhere.
      ASSERT_TRUE(s.main().set_size(fw::Size{c.size}).ok());
      ASSERT_TRUE(s.main().set_position(fw::Position{c.position}).ok());
      chat.read();
      EXPECT_EQ(last_frame(s.main())["managedHost"]["acceptedRevision"], c.accepted) << c.name;
    }
  });
}

}  // namespace
}  // namespace qm::overlay::testing
