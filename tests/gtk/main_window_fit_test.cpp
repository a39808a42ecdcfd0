// Window `main` placed by the real setup step under a real window manager,
// whose frame (a title bar) GTK does not know before the window is mapped.
#include <optional>

#include "framework/registry.hpp"
#include "harness.hpp"
#include "shell/setup.hpp"
#include "shell/subsystems.hpp"

namespace qm::fw::gtk_test {
namespace {

// The screen and window manager come from CMake: 1366x768 under openbox.
TEST_F(GtkBackend, MainWindowIsFittedWithTheFrameItWillHave) {
  // The subsystems' own setup steps make window `tarn-overlay`.
  std::optional<Registry> registry;
  configure_builder_ = [&registry](AppBuilder& builder) { shell::register_subsystems(registry.emplace(builder)); };
  const int code = run([this, &registry](AppHandle& app) -> Result<void> {
    if (auto set = shell::setup_app(app, registry->lifecycle(), shell::PageModules{}); !set) return set;
    auto main = app.get_window("main");
    if (!main) return make_error("no window main");
    // openbox's frame: 1 px on either side, 25 px above and below together.
    // 1440x900 does not fit inside it: shrunk to the height left, centred.
    EXPECT_EQ(main->inner_size().value(), (PhysicalSize{1188, 743}));
    EXPECT_EQ(main->outer_size().value(), (PhysicalSize{1190, 768}));
    EXPECT_EQ(main->outer_position().value(), (PhysicalPosition{88, 0}));
    const PhysicalPosition content = main->inner_position().value();

    // A hidden window's frame follows its decorations, as it will once shown.
    auto overlay = app.get_window("tarn-overlay");
    if (!overlay) return make_error("no window tarn-overlay");
    EXPECT_EQ(overlay->outer_size().value(), (PhysicalSize{366, 72}));
    EXPECT_TRUE(overlay->set_decorations(true));
    EXPECT_EQ(overlay->outer_size().value(), (PhysicalSize{368, 97}));
    EXPECT_TRUE(overlay->set_decorations(false));
    EXPECT_EQ(overlay->outer_size().value(), (PhysicalSize{366, 72}));

    drive([main, content](AppHandle& app) {
      ASSERT_TRUE(wait_loaded(app, *main));
      const auto page_size = [&] { return evaluate_json(app, *main, "[innerWidth, innerHeight]"); };
      EXPECT_TRUE(eventually([&] { return page_size() == nlohmann::json({1188, 743}); })) << page_size();
      // Framed and mapped, GTK's own report says the same.
      EXPECT_EQ(main->inner_size().value(), (PhysicalSize{1188, 743}));
      EXPECT_EQ(main->outer_size().value(), (PhysicalSize{1190, 768}));
      EXPECT_EQ(main->outer_position().value(), (PhysicalPosition{88, 0}));
      EXPECT_EQ(main->inner_position().value(), content)
          << main->inner_position().value().x << "," << main->inner_position().value().y;

      // The minimum in proportion: a smaller size ends there.
      ASSERT_TRUE(main->set_size(PhysicalSize{100, 100}));
      EXPECT_TRUE(eventually([&] { return page_size() == nlohmann::json({845, 634}); })) << page_size();
    });
    return {};
  });
  EXPECT_EQ(code, 7);
}

}  // namespace
}  // namespace qm::fw::gtk_test
