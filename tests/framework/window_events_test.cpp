// Window events from the headless window-manager model.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "harness.hpp"

namespace qm::fw::headless::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// What each change of the model is heard as, once the loop has run.
TEST(WindowEvents, EachChangeOfTheModelIsHeardOnce) {
  const Monitor left = monitor("L", {{0, 0}, {1920, 1080}}, {{0, 0}, {1920, 1040}});
  // This monitor starts at x 1920 and has a scale of 1.5, so a move to x 2000 changes both the
  // monitor and the scale.
  const Monitor right = monitor("R", {{1920, 0}, {2880, 1620}}, {{1920, 0}, {2880, 1580}}, 1.5);
  struct Case {
    const char* name;
    // Takes the application too, because some changes have to run the loop between their two
    // halves.
    std::function<void(HeadlessWindow&, HeadlessApp&)> change;
    std::vector<std::string> heard;
  };
  const std::vector<Case> cases = {
      {"moved within its monitor", [](HeadlessWindow& w, HeadlessApp&) { (void)w.set_position(PhysicalPosition{5, 6}); }, {"Moved"}},
      {"moved to a monitor of another scale",
       [](HeadlessWindow& w, HeadlessApp&) { (void)w.set_position(PhysicalPosition{2000, 10}); },
       {"Moved", "ScaleChanged", "MonitorChanged"}},
      {"resized", [](HeadlessWindow& w, HeadlessApp&) { (void)w.set_size(PhysicalSize{300, 200}); }, {"Resized"}},
      {"focus lost by hiding, then gained",
       [](HeadlessWindow& w, HeadlessApp& app) {
         (void)w.hide();
         // The loop runs between the two halves because a change undone before it runs can go
         // unheard, as the undoing case below shows.
         app.pump();
         (void)w.show();
         (void)w.set_focus();
       },
       {"Unfocused", "Focused"}},
      {"maximized and back",
       [](HeadlessWindow& w, HeadlessApp& app) {
         (void)w.maximize();
         // Lets the maximizing be heard by itself, before it is taken back.
         app.pump();
         (void)w.unmaximize();
       },
       {"Resized", "Maximized", "Resized", "Unmaximized"}},
      {"minimized", [](HeadlessWindow& w, HeadlessApp&) { (void)w.minimize(); }, {"Unfocused", "Minimized"}},
      {"the test's scale", [](HeadlessWindow& w, HeadlessApp&) { w.set_scale_factor(2.0); }, {"ScaleChanged"}},
      {"a change and its undoing before the loop runs: nothing to tell",
       [](HeadlessWindow& w, HeadlessApp&) {
         (void)w.set_position(PhysicalPosition{5, 6});
         (void)w.set_position(PhysicalPosition{0, 0});
       },
       {}},
      {"the frame only: no event", [](HeadlessWindow& w, HeadlessApp&) { w.set_frame_size(PhysicalSize{10, 30}); }, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.platform.set_monitors({left, right}, 0);
    h.run([&](HeadlessApp& app) {
      auto w = Harness::open(app, Harness::window("main"));
      ASSERT_TRUE(w);
      std::vector<std::string> heard;
      w->add_event_listener([&](Window&, WindowEvent event) {
        EXPECT_TRUE(app.is_main_thread());
        heard.push_back(window_event_name(event));
      });
      // The listener is already attached and `heard` is not cleared afterwards, so opening a
      // window must not itself be heard as an event.
      app.pump();
      c.change(*w, app);
      app.pump();
      // Compares the order as well as the names, so a case that causes several events also fixes
      // their sequence.
      EXPECT_EQ(heard, c.heard);
    });
  }
}

TEST(WindowEvents, AListenerRemovedDuringADeliveryIsNotCalledAgain) {
  Harness h;
  h.run([&](HeadlessApp& app) {
    auto w = Harness::open(app, Harness::window("main"));
    ASSERT_TRUE(w);
    std::vector<std::string> heard;
    // Declared ahead of both listeners because the first one captures it by reference before the
    // second has an id. It is set before the loop delivers anything.
    ListenerId second = 0;
    w->add_event_listener([&](Window& window, WindowEvent event) {
      heard.push_back(std::string("first ") + window_event_name(event));
      // Runs for both events, so the second time it names a listener that is already gone, and
      // that has to be accepted.
      window.remove_event_listener(second);
    });
    second = w->add_event_listener([&](Window&, WindowEvent event) {
      heard.push_back(std::string("second ") + window_event_name(event));
    });
    // Throws at each event. That "first Resized" still arrives shows that a throw during Moved
    // does not stop the later delivery.
    w->add_event_listener([](Window&, WindowEvent) { throw std::runtime_error("a failing listener"); });
    (void)w->set_position(PhysicalPosition{5, 6});
    (void)w->set_size(PhysicalSize{300, 200});
    EXPECT_THAT(heard, IsEmpty()) << "never inside the call";
    app.pump();
    // The second listener was still registered when the delivery of Moved began, yet it hears
    // nothing, so a removal counts within the event being delivered.
    EXPECT_THAT(heard, ElementsAre("first Moved", "first Resized"));
  });
}

}  // namespace
}  // namespace qm::fw::headless::testing
