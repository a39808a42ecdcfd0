// Opening the overlay from outside the page, and the navigation filter of
// window `tarn-overlay` as the program's window configuration carries it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "overlay/opening.hpp"
#include "overlay/overlay_fixture.hpp"
#include "overlay/overlay_window.hpp"

namespace qm::overlay::testing {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;

// Drives open_tarn_overlay and the page state applier on a headless session and judges them by
// three traces: the windows' operation logs, the commands dispatched to window `main`, and the
// shared State behind its lock. Dispatched commands appear in the log of `main` as eval entries,
// so this helper drops those and leaves the window steps in order. The two opening tests clear the
// logs after their own minimize, which would otherwise count as a result. The navigation test
// needs no session and calls the configured handler directly.
std::vector<std::string> window_steps(HeadlessWindow& window) {
  std::vector<std::string> steps;
  for (const auto& op : window.operations()) {
    if (op.rfind("eval", 0) != 0) steps.push_back(op);
  }
  return steps;
}

TEST_F(OverlayTest, WithoutAnAvailableAssistantOpeningOnlyBringsMainForward) {
  const std::vector<std::optional<Json>> snapshots = {
      std::nullopt,
      Json{{"version", 1}},
      Json{{"version", 1}, {"mode", 3}},
      Json{{"version", 1}, {"mode", "unavailable"}},
  };
  run([&](Session& s) {
    for (const auto& snapshot : snapshots) {
      {
        // The inner block gives the lock back before opening runs, because opening changes this
        // same State.
        auto inner = s.state().inner.lock();
        inner->snapshot = snapshot;
        // Seeded so that the empty id checked at the end proves a reset, not a default that was
        // never set.
        inner->presented_frame_id = "native:9";
      }
      ASSERT_TRUE(s.main().minimize());
      s.main().clear_operations();
      s.overlay().clear_operations();
      open_tarn_overlay(s.app(), false);
      // Lets work queued on the main loop run, so that a command sent late would still show up in
      // the checks below.
      s.app().pump();
      const std::string what = snapshot ? snapshot->dump() : "no snapshot";
      EXPECT_THAT(window_steps(s.main()), ElementsAre("unminimize", "show", "set_focus")) << what;
      EXPECT_THAT(s.overlay().operations(), IsEmpty()) << what;
      EXPECT_THAT(s.dispatched(), IsEmpty()) << what;
      auto inner = s.state().inner.lock();
      EXPECT_FALSE(inner->overlay_wanted) << what;
      EXPECT_FALSE(inner->presented_frame_id) << what;
    }
  });
}

TEST_F(OverlayTest, OpeningAnAvailableAssistantWantsTheOverlayAndSendsItsControl) {
  run([](Session& s) {
    s.apply(page_read(), 1);
    ASSERT_TRUE(s.main().minimize());
    s.main().clear_operations();
    open_tarn_overlay(s.app(), false);
    EXPECT_TRUE(s.state().inner.lock()->overlay_wanted);
    // Window `main` was minimized above and stays so: with a usable snapshot the overlay is wanted
    // instead of the main window.
    EXPECT_THAT(window_steps(s.main()), Not(Contains("unminimize")));
    // The command reaches `main` through the loop, so the test waits for it before opening a
    // second time; this fixes the order of the two entries.
    s.dispatched_id(1);
    open_tarn_overlay(s.app(), true);
    s.dispatched_id(2);
    ASSERT_EQ(s.dispatched().size(), 2u);
    EXPECT_EQ(s.dispatched()[0]["command"], "tarn.chat.open");
    EXPECT_EQ(s.dispatched()[1]["command"], "tarn.voice.open");
    // Holds for a null sessionId and for an absent one, since indexing a mutable Json object by a
    // missing key yields null.
    EXPECT_EQ(s.dispatched()[1]["sessionId"], nullptr);
  });
}

// The bar must not stay on screen over a page that is no longer trusted; the
// wish to show it stays for the next trusted page.
TEST_F(OverlayTest, AnUntrustedPageHidesTheOverlayAndKeepsTheWish) {
  run([](Session& s) {
    s.apply(page_read(), s.state().next_revision());
    s.state().inner.lock()->overlay_wanted = true;
    ASSERT_TRUE(s.overlay().show());
    s.main().set_url("https://untrusted.example/app");
    // The same read as before with a newer revision, so the changed address of `main` is the one
    // difference that can drop the snapshot.
    s.apply(page_read(), s.state().next_revision());
    EXPECT_FALSE(s.state().inner.lock()->snapshot);
    EXPECT_THAT(window_steps(s.overlay()), Contains("hide"));
    EXPECT_EQ(s.overlay().is_visible().value(), false);
    EXPECT_TRUE(s.state().inner.lock()->overlay_wanted);
  });
}

TEST(OverlayNavigation, TheOverlayWindowKeepsItsEmbeddedPage) {
  const fw::NavigationHandler filter = overlay::overlay_window_config().on_navigation;
  ASSERT_TRUE(filter);
  struct Case {
    const char* url;
    bool allowed;
  };
  for (const auto& c : std::vector<Case>{
           {"quillmar-asset://localhost/tarn-overlay.html", true},
           {"quillmar-asset://localhost/tarn-overlay.html?mode=call#bar", true},
           {"quillmar-asset://localhost/index.html", false},
           {"https://www.quillmar.example/app", false},
           {"https://localhost/tarn-overlay.html", false},
           {"about:blank", false},
           {"data:text/html,<p>x</p>", false},
           {"quillmar-tarn://show", false},
       }) {
    // The answer must not depend on the stage: an address refused before the request is also
    // refused as a redirect target or a response.
    for (auto stage : {fw::NavigationStage::BeforeRequest, fw::NavigationStage::Redirect,
                       fw::NavigationStage::Response}) {
      EXPECT_EQ(filter({c.url, stage, stage == fw::NavigationStage::Redirect, true}), c.allowed)
          << c.url << " at " << fw::navigation_stage_name(stage);
    }
  }
}

}  // namespace
}  // namespace qm::overlay::testing
