// Window state and geometry as GTK and the X server make them.
#include "harness.hpp"

namespace qm::fw::gtk_test {
namespace {

// Checks size, position, monitors and pointer at scale one and two, and the sizing of a window
// that cannot be resized. Each test creates its window in the setup callback and does the rest in
// the body given to drive, once the page has loaded. Two views are compared: the window's getters,
// which must give the new value right after a setter, and the page's innerWidth and innerHeight,
// which are polled because they follow only when the resize has really happened. The expected
// numbers rest on one 1920x1080 screen at the origin.
TEST_F(GtkBackend, SettersShowAtOnceInTheSnapshot) {
  const int code = run([this](AppHandle& app) -> Result<void> {
    auto config = main_window();
    // For the 800x600 window this gives x = (1920 - 800) / 2 = 560 and y = (1080 - 600) / 2 = 240.
    config.center = true;
    // Options that change how the window is made; the getters below must not care.
    config.transparent = true;
    config.skip_taskbar = true;
    config.visible_on_all_workspaces = true;
    config.focused = false;
    // Smaller than the sizes set before set_min_size raises it below, so it must not change any of
    // them.
    config.min_inner_size = LogicalSize{200, 100};
    auto created = app.create_window(std::move(config));
    if (!created) return created.error();
    auto window = created.value();
    // Centred in the work area of the 1920x1080 screen before it is even mapped.
    EXPECT_EQ(window->outer_position().value(), (PhysicalPosition{560, 240}));
    EXPECT_EQ(window->inner_size().value(), (PhysicalSize{800, 600}));

    drive([window](AppHandle& app) {
      ASSERT_TRUE(wait_loaded(app, *window));
      auto primary = app.primary_monitor();
      ASSERT_TRUE(primary);
      EXPECT_EQ(primary->bounds, (PhysicalRect{{0, 0}, {1920, 1080}}));
      EXPECT_EQ(primary->scale_factor, 1.0);
      EXPECT_EQ(app.monitor_from_point(100, 100), primary);
      // A point outside every monitor gives no monitor, not the nearest one.
      EXPECT_EQ(app.monitor_from_point(-5000, -5000), std::nullopt);
      EXPECT_EQ(app.available_monitors(), std::vector<Monitor>{*primary});
      EXPECT_EQ(window->current_monitor().value(), primary);
      EXPECT_EQ(window->scale_factor().value(), 1.0);
      // GDK on the main thread and a connection of its own elsewhere agree.
      auto pointer = app.cursor_position();
      ASSERT_TRUE(pointer) << pointer.error().message;
      // Shared with the posted closure, which can then still fill the slot if the wait here ends
      // first. The comparison needs a pointer that stays still between the two readings.
      auto on_main = std::make_shared<Slot<PhysicalPosition>>();
      ASSERT_TRUE(app.post_to_main([&app, on_main] { on_main->set(app.cursor_position().value()); }));
      EXPECT_EQ(on_main->wait(), pointer.value());

      ASSERT_TRUE(window->set_size(LogicalSize{640, 480}));
      EXPECT_EQ(window->inner_size().value(), (PhysicalSize{640, 480}));
      // The page sees the new size once GTK has carried it out.
      EXPECT_TRUE(eventually([&] { return evaluate_json(app, *window, "[innerWidth, innerHeight]") ==
                                          nlohmann::json({640, 480}); }));
      // Asked again after the page has changed, to show that the size reported back by GTK did not
      // replace the one that was set.
      EXPECT_EQ(window->inner_size().value(), (PhysicalSize{640, 480}));

      ASSERT_TRUE(window->set_position(PhysicalPosition{100, 50}));
      EXPECT_EQ(window->outer_position().value(), (PhysicalPosition{100, 50}));

      ASSERT_TRUE(window->hide());
      EXPECT_FALSE(window->is_visible().value());
      ASSERT_TRUE(window->show());
      EXPECT_TRUE(window->is_visible().value());
      ASSERT_TRUE(window->set_always_on_top(true));
      EXPECT_TRUE(window->is_always_on_top().value());
      ASSERT_TRUE(window->set_decorations(false));
      EXPECT_FALSE(window->is_decorated().value());
      ASSERT_TRUE(window->center());
      // The window is 640x480 by now, so centring gives (1920 - 640) / 2 = 640 and (1080 - 480) /
      // 2 = 300.
      EXPECT_EQ(window->outer_position().value(), (PhysicalPosition{640, 300}));
      // Without a window manager nothing refuses the move: the report agrees once it comes.
      std::this_thread::sleep_for(1500ms);
      // The value was right before the pause too, so polling would pass at once. Only a fixed wait
      // shows that a later report leaves it alone.
      EXPECT_EQ(window->outer_position().value(), (PhysicalPosition{640, 300}));
      // With the decorations off there is no frame, so the inner and outer positions are the same.
      EXPECT_EQ(window->inner_position().value(), (PhysicalPosition{640, 300}));

      // A size below the minimum shows the minimum at once, as GTK then makes it.
      ASSERT_TRUE(window->set_min_size(LogicalSize{300, 200}));
      // Both sides lie under the new minimum, so 100x100 becomes 300x200. At scale one the logical
      // minimum and the physical size use the same numbers.
      ASSERT_TRUE(window->set_size(PhysicalSize{100, 100}));
      EXPECT_EQ(window->inner_size().value(), (PhysicalSize{300, 200}));
      EXPECT_TRUE(eventually([&] { return window->inner_size().value() == PhysicalSize{300, 200}; }, 5s))
          << window->inner_size().value().width << "x" << window->inner_size().value().height;
    });
    return {};
  });
  EXPECT_EQ(code, 7);
}

// GTK sizes a window that is not resizable by what its content requests, so an ordinary resize is
// not enough. The page is asked for its size because it shows what the window really became, not
// what was stored.
TEST_F(GtkBackend, AWindowThatIsNotResizableTakesTheSizeItIsGiven) {
  const int code = run([this](AppHandle& app) -> Result<void> {
    auto config = main_window();
    config.resizable = false;
    config.inner_size = LogicalSize{500, 400};
    auto window = app.create_window(std::move(config));
    if (!window) return window.error();
    drive([window = window.value()](AppHandle& app) {
      ASSERT_TRUE(wait_loaded(app, *window));
      EXPECT_EQ(evaluate_json(app, *window, "[innerWidth, innerHeight]"), nlohmann::json({500, 400}));
      // From 500x400 one side grows and the other shrinks. A size applied only as a lower bound
      // would leave the height at 400.
      ASSERT_TRUE(window->set_size(LogicalSize{700, 300}));  // wider and lower
      EXPECT_TRUE(eventually([&] {
        return evaluate_json(app, *window, "[innerWidth, innerHeight]") == nlohmann::json({700, 300});
      }));
      // Lower than GTK's own floor for such windows (200 high): the overlay's bar.
      ASSERT_TRUE(window->set_size(LogicalSize{366, 72}));
      EXPECT_TRUE(eventually([&] {
        return evaluate_json(app, *window, "[innerWidth, innerHeight]") == nlohmann::json({366, 72});
      }));
    });
    return {};
  });
  EXPECT_EQ(code, 7);
}

TEST_F(GtkBackend, AtScaleTwoEverythingIsInPhysicalPixels) {
  if (runs_in_process > 0) GTEST_SKIP() << "needs a process of its own: GTK reads GDK_SCALE once";
  // Has to be set before run starts GTK, and it stays set for the rest of the process.
  setenv("GDK_SCALE", "2", 1);
  const int code = run([this](AppHandle& app) -> Result<void> {
    auto config = main_window();
    // 400x300 logical is 800x600 physical at scale two, so the centred position is again 560, 240.
    config.inner_size = LogicalSize{400, 300};
    config.center = true;
    auto window = app.create_window(std::move(config));
    if (!window) return window.error();
    drive([window = window.value()](AppHandle& app) {
      ASSERT_TRUE(wait_loaded(app, *window));
      auto primary = app.primary_monitor();
      ASSERT_TRUE(primary);
      EXPECT_EQ(primary->scale_factor, 2.0);
      // The bounds stay in physical pixels; in logical ones this screen would be 960x540.
      EXPECT_EQ(primary->bounds, (PhysicalRect{{0, 0}, {1920, 1080}}));
      EXPECT_EQ(window->scale_factor().value(), 2.0);
      EXPECT_EQ(window->inner_size().value(), (PhysicalSize{800, 600}));
      EXPECT_EQ(window->outer_position().value(), (PhysicalPosition{560, 240}));

      // The page counts in logical pixels: 1000 / 2 = 500 and 700 / 2 = 350, with a
      // devicePixelRatio of 2.
      ASSERT_TRUE(window->set_size(PhysicalSize{1000, 700}));
      EXPECT_EQ(window->inner_size().value(), (PhysicalSize{1000, 700}));
      EXPECT_TRUE(eventually([&] {
        return evaluate_json(app, *window, "[innerWidth, innerHeight, devicePixelRatio]") ==
               nlohmann::json({500, 350, 2});
      }));
      // The fraction tests the rounding: 10 * 2 = 20 and 20.75 * 2 = 41.5, which becomes 42.
      // Cutting it off would give 41, or 40 if done before scaling.
      ASSERT_TRUE(window->set_position(LogicalPosition{10, 20.75}));
      EXPECT_EQ(window->outer_position().value(), (PhysicalPosition{20, 42}));

      auto pointer = app.cursor_position();
      ASSERT_TRUE(pointer) << pointer.error().message;
      auto on_main = std::make_shared<Slot<PhysicalPosition>>();
      ASSERT_TRUE(app.post_to_main([&app, on_main] { on_main->set(app.cursor_position().value()); }));
      // GDK counts in logical pixels and the X server in physical ones, so the two readings agree
      // only if the main thread's value has been scaled.
      EXPECT_EQ(on_main->wait(), pointer.value());
    });
    return {};
  });
  EXPECT_EQ(code, 7);
}

}  // namespace
}  // namespace qm::fw::gtk_test
