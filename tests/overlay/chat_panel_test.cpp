// Window `main` as the side panel: the window operations of a presentation
// and of its restore, in the order the window manager gets them, and the
// NativeFrame messages that tell the page.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "overlay/chat_panel.hpp"
#include "overlay/frame_log.hpp"
#include "overlay/opening.hpp"
#include "overlay/overlay_fixture.hpp"
#include "shell/navigation_policy.hpp"

namespace qm::overlay::testing {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::Not;

// The window operations, with every evaluated script shown as its kind.
std::vector<std::string> window_ops(HeadlessWindow& main) {
  std::vector<std::string> ops;
  for (const auto& op : main.operations()) {
    // A frame message is an evaluated script too, so it has to be recognised before the general
    // "eval " prefix.
    if (is_frame(op)) {
      ops.push_back("frame");
    } else if (op.rfind("eval ", 0) == 0) {
      ops.push_back("script");
    } else {
      ops.push_back(op);
    }
  }
  return ops;
}

fw::Monitor monitor_of(const std::string& name, double scale, fw::PhysicalRect work) {
  fw::Monitor m;
  m.name = name;
  m.scale_factor = scale;
  m.work_area = work;
  // The bounds equal the work area, as if no task bar took any room.
  m.bounds = work;
  return m;
}

// Window `main` at 100,50 with an inner size of 1200 by 800, decorated, not on top.
void place_main(Session& s) {
  // A failed ASSERT returns from this helper only, not from the test that called it.
  ASSERT_TRUE(s.main().set_size(fw::PhysicalSize{1200, 800}).ok());
  ASSERT_TRUE(s.main().set_position(fw::PhysicalPosition{100, 50}).ok());
  s.main().clear_operations();
}

// Window `main` placed, then shown as the chat panel the page confirmed.
void present_confirmed_chat(Session& s) {
  place_main(s);
  // The order matters: the control's id is known only once its command has been dispatched, the
  // page's acknowledgement must name that id, and the reply comes only after the acknowledgement.
  auto reply = s.chat_present();
  const std::string id = s.dispatched_id();
  s.apply(page_read({{"lastAck", {{"id", id}, {"ok", true}}}}), 1);
  ASSERT_TRUE(s.wait(reply).ok());
  // Waited for separately, because the answer to the caller alone does not show that the state has
  // been marked.
  ASSERT_TRUE(s.until([&] { return s.state().inner.lock()->chat_confirmed; }));
}

TEST_F(OverlayTest, PresentMakesMainThePanelAndARefusedControlGivesItsFrameBack) {
  run([](Session& s) {
    place_main(s);
    auto reply = s.chat_present();
    const std::string id = s.dispatched_id();

    // The bar of 366 by 72 ends at 130 on the 1920 by 1040 work area.
    EXPECT_THAT(window_ops(s.main()),
                ElementsAre("set_fullscreen false", "unmaximize", "set_min_size 320x320", "set_decorations false",
                            "set_always_on_top true", "set_visible_on_all_workspaces true", "set_size 420x878",
                            "set_position 1484,146", "frame", "script"));
    // Identifies this window's lifetime in the frame messages, both when the panel opens and when
    // it is given back.
    const std::string lifetime = s.state().window_lifetime;
    EXPECT_THAT(frames(s.main()), ElementsAre(Json{{"version", 1},
                                                   {"active", true},
                                                   {"kind", "chat"},
                                                   {"windowLifetime", lifetime},
                                                   {"frameEpoch", 1},
                                                   {"frameId", id}}));
    {
      // Outer position and inner size are saved because set_position and set_size take just these
      // two, so the restore can hand them back without any conversion.
      auto inner = s.state().inner.lock();
      ASSERT_TRUE(inner->saved_main_frame);
      EXPECT_EQ(inner->saved_main_frame->kind, "chat");
      EXPECT_EQ(inner->saved_main_frame->outer_x, 100);
      EXPECT_EQ(inner->saved_main_frame->inner_width, 1200u);
      EXPECT_TRUE(inner->saved_main_frame->decorated);
    }

    s.apply(page_read({{"lastAck", {{"id", id}, {"ok", false}}}}), 1);
    s.main().clear_operations();  // the restore runs once the control has its answer
    // The page said ok false, yet the wait succeeds: a refusal is an answer that reached the
    // caller, not an error of the control. The frame is given back all the same.
    ASSERT_TRUE(s.wait(reply).ok());
    ASSERT_TRUE(s.until([&] { return !frames(s.main()).empty(); }));
    // The page is told first. The window is then hidden while its flags, decorations, size and
    // position change, and shown only at the end. The minimum of 1024x768 replaces the panel's
    // 320x320 after the old size is back.
    EXPECT_THAT(window_ops(s.main()),
                ElementsAre("frame", "hide", "set_always_on_top false", "set_visible_on_all_workspaces false",
                            "set_decorations true", "set_size 1200x800", "set_position 100,50",
                            "set_min_size 1024x768", "show"));
    // A frame message that ends the panel carries neither kind, epoch nor id.
    EXPECT_THAT(frames(s.main()),
                ElementsAre(Json{{"version", 1}, {"active", false}, {"windowLifetime", lifetime}}));
    auto inner = s.state().inner.lock();
    EXPECT_FALSE(inner->saved_main_frame);
    EXPECT_FALSE(inner->previous_main_frame);
    // The presentation counted 1 and the restore 2, so work that still holds number 1 can be told
    // to be out of date.
    EXPECT_EQ(inner->frame_epoch, 2u);
  });
}

// The state flags come back after the frame: a window manager applies a size
// and position set while maximized only once the window is normal again.
TEST_F(OverlayTest, RestoreSetsTheFrameBeforeTheSavedStates) {
  struct Case {
    const char* name;
    bool visible, minimized, maximized, fullscreen;
    std::vector<std::string> after_frame;
  };
  // A window that was visible is shown after it is maximized or made full screen, but before it is
  // minimized. One that was not visible is never shown, and a hidden one gets nothing after its
  // frame.
  const std::vector<Case> cases = {
      {"maximized and visible", true, false, true, false, {"maximize", "show"}},
      {"full screen", true, false, false, true, {"set_fullscreen true", "show"}},
      {"visible and minimized", true, true, false, false, {"show", "minimize"}},
      {"minimized, not visible", false, true, false, false, {"minimize"}},
      {"hidden", false, false, false, false, {}},
  };
  run([&](Session& s) {
    auto main = s.app().get_window("main");
    for (const auto& c : cases) {
      SavedMainWindow saved;
      saved.kind = "call";
      saved.outer_x = -5;
      // A negative position is valid, for instance on a monitor to the left of the primary one,
      // and must pass through unchanged.
      saved.outer_y = 7;
      saved.inner_width = 1300;
      saved.inner_height = 900;
      saved.visible = c.visible;
      saved.minimized = c.minimized;
      saved.maximized = c.maximized;
      saved.fullscreen = c.fullscreen;
      saved.decorated = false;
      saved.always_on_top = true;
      // The current number has to be handed in, because a restore with an outdated one does
      // nothing. It is read anew for each case in this shared session.
      const std::uint64_t epoch = s.state().inner.lock()->frame_epoch;
      s.main().clear_operations();
      publish_native_frame(s.app(), *main, epoch, saved);
      std::vector<std::string> expected = {"frame",
                                           "hide",
                                           "set_always_on_top true",
                                           "set_visible_on_all_workspaces false",
                                           "set_decorations false",
                                           "set_size 1300x900",
                                           "set_position -5,7",
                                           "set_min_size 1024x768"};
      // The first eight operations are the same for every case; only the tail depends on the saved
      // states.
      expected.insert(expected.end(), c.after_frame.begin(), c.after_frame.end());
      EXPECT_THAT(window_ops(s.main()), ElementsAreArray(expected)) << c.name;
    }
  });
}

// The minimum given back is the one setup gives on the saved frame's monitor:
// a work area smaller than the design minimum must not make the window grow.
TEST_F(OverlayTest, TheRestoredMinimumFitsTheSavedFramesWorkArea) {
  struct Case {
    const char* name;
    std::vector<fw::Monitor> monitors;
    fw::PhysicalSize saved;
    std::string minimum;
  };
  // The reduced minimums keep roughly the 4 to 3 shape of 1024x768, as 568x426 does, and are no
  // larger than the saved size. In the last row the primary monitor would allow 1024x768, so
  // 568x426 shows that the smaller monitor was used.
  const std::vector<Case> cases = {
      {"large work area", {monitor_of("ONE", 1, {{0, 0}, {1920, 1040}})}, {1300, 900}, "set_min_size 1024x768"},
      {"scale 2 on 1280 by 800", {monitor_of("ONE", 2, {{0, 0}, {1280, 800}})}, {1240, 774}, "set_min_size 910x682"},
      {"scale 1 on 800 by 800", {monitor_of("ONE", 1, {{0, 0}, {800, 800}})}, {798, 498}, "set_min_size 568x426"},
      {"the saved frame's monitor, not the primary",
       {monitor_of("BIG", 1, {{0, 0}, {1920, 1040}}), monitor_of("SMALL", 1, {{-800, 0}, {800, 800}})},
       {798, 498},
       "set_min_size 568x426"},
  };
  for (const auto& c : cases) {
    // The second argument is the index of the primary monitor, here the first in the list.
    platform_->set_monitors(c.monitors, 0);
    run([&](Session& s) {
      auto main = s.app().get_window("main");
      SavedMainWindow saved;
      saved.kind = "chat";
      // SMALL covers x from -800 to 0, so -799 puts the saved frame on it; with one monitor the
      // frame starts at 1.
      saved.outer_x = c.monitors.size() > 1 ? -799 : 1;
      saved.outer_y = 1;
      saved.inner_width = c.saved.width;
      saved.inner_height = c.saved.height;
      const std::uint64_t epoch = s.state().inner.lock()->frame_epoch;
      s.main().clear_operations();
      publish_native_frame(s.app(), *main, epoch, saved);
      std::vector<std::string> minimums;
      for (const auto& op : s.main().operations()) {
        if (op.rfind("set_min_size", 0) == 0) minimums.push_back(op);
      }
      // One element also means that the minimum is set once, not first to the design value and
      // then corrected.
      EXPECT_THAT(minimums, ElementsAre(c.minimum)) << c.name;
    });
  }
}

TEST_F(OverlayTest, AStaleRestoreAndAResetWithoutASavedFrameTouchNothing) {
  run([](Session& s) {
    s.main().clear_operations();
    reset_overlay_presentation(s.app());
    EXPECT_THAT(s.main().operations(), IsEmpty());
    // With no saved frame there is nothing to give back, and the frame number does not move
    // either.
    EXPECT_EQ(s.state().inner.lock()->frame_epoch, 0u);

    // A restore whose frame number moved on, or after a newer presentation saved a frame.
    auto main = s.app().get_window("main");
    // The state is at 3 while the restore below was issued for 2, so it comes too late.
    s.state().inner.lock()->frame_epoch = 3;
    publish_native_frame(s.app(), *main, 2, SavedMainWindow{});
    s.state().inner.lock()->saved_main_frame = SavedMainWindow{};
    // Here the number matches, but a saved frame in the state means that a newer presentation
    // holds the window, and this restore must not undo it.
    publish_native_frame(s.app(), *main, 3, SavedMainWindow{});
    EXPECT_THAT(s.main().operations(), IsEmpty());
  });
}

TEST_F(OverlayTest, NoPanelWithoutAUsableScaleAndMainKeepsItsFrame) {
  const double inf = std::numeric_limits<double>::infinity();
  // NaN is listed on its own because each ordered comparison with it is false: a test such as
  // scale <= 0 alone would let it through.
  for (double scale : {0.0, -1.0, inf, std::numeric_limits<double>::quiet_NaN()}) {
    platform_->set_monitors({monitor_of("ONE", scale, {{0, 0}, {1920, 1040}})}, 0);
    run([&](Session& s) {
      s.main().clear_operations();
      auto reply = s.wait(s.chat_present());
      EXPECT_EQ(error_of(reply), "The original native Tarn presentation changed.") << scale;
      // The control's reset gives back the frame saved before the panel was sized.
      ASSERT_TRUE(s.until([&] { return !s.state().inner.lock()->saved_main_frame; }));
      // Taking the decorations off is a step of making the panel, so its absence shows that the
      // attempt ended before the window was changed into one.
      EXPECT_THAT(window_ops(s.main()), Not(Contains("set_decorations false"))) << scale;
      // Messages from the restore may be there, but none may have told the page that a panel is
      // active.
      for (const auto& frame : frames(s.main())) EXPECT_EQ(frame["active"], false) << scale;
    });
  }
}

TEST_F(OverlayTest, ThePanelGoesOnTheMonitorUnderTheCursorElseThePrimary) {
  const auto left = monitor_of("LEFT", 1, {{0, 0}, {1920, 1040}});
  const auto right = monitor_of("RIGHT", 2, {{1920, 0}, {2560, 1400}});
  // The primary is RIGHT while the cursor stands on LEFT, so the two rules give different places.
  platform_->set_monitors({left, right}, 1);
  platform_->set_cursor({10, 10});
  run([&](Session& s) {
    auto reply = s.chat_present();
    (void)s.dispatched_id();
    // On LEFT the panel keeps a margin of 16: x is 1920 - 420 - 16 = 1484, and y is 16 below the
    // bar, 130 + 16 = 146.
    EXPECT_THAT(window_ops(s.main()), Contains("set_position 1484,146"));
    // Refusing the control gives main its frame back, so the second presentation starts from a
    // normal window again.
    s.apply(page_read({{"lastAck", {{"id", s.dispatched_id()}, {"ok", false}}}}), 1);
    ASSERT_TRUE(s.wait(reply).ok());

    // Margin 32, bar 144 high ending at 116 + 144, panel 840 wide.
    platform_->set_cursor_error("no pointer");
    s.main().clear_operations();
    reply = s.chat_present();
    (void)s.dispatched_id();  // counted since the clear
    // The height runs from 292 to the lower margin: 1400 - 32 - 292 = 1076.
    EXPECT_THAT(window_ops(s.main()), Contains("set_size 840x1076"));
    // RIGHT starts at x 1920 and is 2560 wide: 1920 + 2560 - 840 - 32 = 3608. The bar ends at 260,
    // and 32 more gives 292.
    EXPECT_THAT(window_ops(s.main()), Contains("set_position 3608,292"));
  });
}

TEST_F(OverlayTest, AFailedWindowReadOrOperationIsTheControlsAnswer) {
  run([](Session& s) {
    s.main().fail_next("is_maximized", "no window state");
    s.main().clear_operations();
    EXPECT_EQ(error_of(s.wait(s.chat_present())), "no window state");
    EXPECT_THAT(frames(s.main()), IsEmpty());
    // The number has moved on although the window could not be read and no frame was saved or
    // announced.
    EXPECT_EQ(s.state().inner.lock()->frame_epoch, 1u);

    // A failure after the frame was saved: the control's reset gives it back.
    s.main().fail_next("set_always_on_top", "refused");
    s.main().clear_operations();
    EXPECT_EQ(error_of(s.wait(s.chat_present())), "refused");
    ASSERT_TRUE(s.until([&] { return !frames(s.main()).empty(); }));
    EXPECT_EQ(last_frame(s.main())["active"], false);
    // The decorations had already been taken off when set_always_on_top failed, so the half-made
    // panel has to be undone.
    EXPECT_THAT(window_ops(s.main()), Contains("set_decorations true"));
    EXPECT_FALSE(s.state().inner.lock()->saved_main_frame);
  });
}

// Only a panel the page laid out keeps its place when the chat is presented
// again; a confirmed chat without a layout is sized as a new panel.
TEST_F(OverlayTest, PresentingTheChatAgainWithoutALayoutSizesThePanelAgain) {
  run([](Session& s) {
    present_confirmed_chat(s);
    // An ASSERT that fails inside the helper ends only the helper, so the test has to stop itself
    // here.
    if (::testing::Test::HasFatalFailure()) return;
    // Stands for a panel that was resized after it was confirmed; the page has reported no layout
    // for it.
    ASSERT_TRUE(s.main().set_size(fw::PhysicalSize{500, 600}).ok());
    s.main().clear_operations();
    auto again = s.chat_present();
    (void)s.dispatched_id();
    // Back to the computed size: the height is 1040 - 146 - 16 = 878, and the 500x600 set above is
    // not kept.
    EXPECT_THAT(window_ops(s.main()), Contains("set_size 420x878"));
    EXPECT_THAT(window_ops(s.main()), Contains("set_position 1484,146"));
  });
}

TEST_F(OverlayTest, APageChangeGivesMainItsFrameBack) {
  run([](Session& s) {
    present_confirmed_chat(s);
    if (::testing::Test::HasFatalFailure()) return;

    s.main().clear_operations();
    reset_overlay_for_page_change(s.app());
    // Checked with no wait in between: the reset gives the frame back before it returns.
    EXPECT_EQ(last_frame(s.main())["active"], false);
    EXPECT_THAT(window_ops(s.main()), Contains("set_size 1200x800"));
    EXPECT_THAT(window_ops(s.main()), Contains("set_position 100,50"));
    EXPECT_FALSE(s.state().inner.lock()->saved_main_frame);
  });
}

TEST_F(OverlayTest, TheMainLinkGivesMainItsFrameBackBeforeBringingItForward) {
  run([](Session& s) {
    present_confirmed_chat(s);
    if (::testing::Test::HasFatalFailure()) return;

    s.main().clear_operations();
    // False means that the window does not follow the link; the address only triggers an action.
    EXPECT_FALSE(shell::on_main_navigation(s.app(), "quillmar-tarn://main", shell::overlay_navigation_effects()));
    ASSERT_TRUE(s.until([&] { return !s.state().inner.lock()->saved_main_frame; }));
    // Focus comes last in bringing the window forward, so the list is complete once it ends with
    // set_focus. The check for an empty list must come first, since back() needs an element.
    ASSERT_TRUE(s.until([&] { return !window_ops(s.main()).empty() && window_ops(s.main()).back() == "set_focus"; }));
    const auto ops = window_ops(s.main());
    const auto restored = std::find(ops.begin(), ops.end(), "set_size 1200x800");
    const auto shown = std::find(ops.begin(), ops.end(), "unminimize");
    EXPECT_NE(restored, ops.end());
    // Both iterators point into the same copy of the list, so the smaller one is the earlier
    // operation. In the other order the user would see main come forward while it still had the
    // panel's size.
    EXPECT_LT(restored, shown);
  });
}

}  // namespace
}  // namespace qm::overlay::testing
