// The start-up as the real program runs it, on the headless backend.
#include <pthread.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/json.hpp"
#include "framework/headless/headless_platform.hpp"
#include "shell/context_thread.hpp"
#include "shell/messages.hpp"
#include "shell/run.hpp"
#include "shell/setup.hpp"

namespace qm::shell {
namespace {

using os::fake::FakeOs;
using fw::headless::HeadlessApp;
using fw::headless::HeadlessPlatform;
using fw::headless::HeadlessWindow;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Runs the whole start-up against a fake system rooted in a temporary directory. SetUp() installs
// two hooks: one plants the failures from window_failures_ as a window is created, the other
// collects the windows and their state while the loop runs. A test therefore prepares monitors,
// saved state and failures first, then calls start(), and then checks what the driver stored.
class Startup : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep apart the directories of tests that run side by side.
    root_ = std::filesystem::temp_directory_path() /
            ("qm-startup-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Files left behind by an earlier run under the same name could otherwise be read as saved
    // window state.
    std::filesystem::remove_all(root_);
    os_ = std::make_shared<FakeOs>(root_);
    platform_ = std::make_unique<HeadlessPlatform>(os_);
    // The map is looked up when a window is created, not here, so a test can still fill it between
    // SetUp() and start().
    platform_->on_window_created([this](HeadlessWindow& window) {
      auto plan = window_failures_.find(window.label());
      if (plan != window_failures_.end()) {
        for (const auto& [operation, text] : plan->second) window.fail_always(operation, text);
      }
    });
    platform_->set_driver([this](HeadlessApp& app) {
      main_ = app.headless_window("main");
      overlay_ = app.headless_window("tarn-overlay");
      // Read while the loop runs: closed windows answer no getters.
      main_visible_ = main_ && main_->is_visible().ok() && main_->is_visible().value();
      overlay_visible_ = overlay_ && overlay_->is_visible().ok() && overlay_->is_visible().value();
      // If the getter fails, the default position is stored, so value() is not called on an error.
      if (main_) main_position_ = main_->outer_position().ok() ? main_->outer_position().value() : fw::PhysicalPosition{};
    });
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  // Returns the exit code of run() and keeps its stderr output in stderr_, so that a test can
  // demand silence as well as a certain message.
  int start() {
    ::testing::internal::CaptureStderr();
    int code = run(*platform_);
    stderr_ = ::testing::internal::GetCapturedStderr();
    return code;
  }

  std::filesystem::path state_file() const { return root_ / "config" / "io.quillmar.app" / ".window-state.json"; }

  // Has to be called before start(). The temporary stream closes at the end of its statement, so
  // the file is complete when the start-up reads it.
  void save_state(const json::Value& state) {
    std::filesystem::create_directories(state_file().parent_path());
    std::ofstream(state_file()) << state.dump();
  }

  // The main window's operations after its creation, without evaluations.
  std::vector<std::string> main_operations() const {
    std::vector<std::string> ops;
    for (auto& op : main_->operations()) {
      if (op.rfind("eval", 0) != 0) ops.push_back(op);
    }
    return ops;
  }

  std::filesystem::path root_;
  std::shared_ptr<FakeOs> os_;
  std::unique_ptr<HeadlessPlatform> platform_;
  // Maps a window label to pairs of operation and error text. The creation hook reads it, so
  // entries added after start() have no effect.
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> window_failures_;
  // Both stay null unless the driver runs, which a failed setup prevents.
  std::shared_ptr<HeadlessWindow> main_, overlay_;
  bool main_visible_ = false, overlay_visible_ = false;
  fw::PhysicalPosition main_position_;
  std::string stderr_;
};

TEST_F(Startup, CreatesBothWindowsWithTheirProperties) {
  ASSERT_EQ(start(), 0);
  ASSERT_TRUE(main_ && overlay_);

  const auto& main = main_->config();
  EXPECT_EQ(main.url.kind, fw::WebviewUrl::Kind::Local);
  EXPECT_EQ(main.url.value, "index.html");
  EXPECT_EQ(main.title, "Quillmar");
  EXPECT_EQ(main.inner_size, (fw::LogicalSize{1440, 900}));
  EXPECT_EQ(main.min_inner_size, (fw::LogicalSize{1, 1}));
  EXPECT_TRUE(main.center && main.resizable && main.decorations && main.focused && main.shadow);
  EXPECT_FALSE(main.visible);
  ASSERT_FALSE(main.initialization_scripts.empty());
  EXPECT_THAT(main.initialization_scripts[0],
              HasSubstr("window.__QUILLMAR_LOGIN_URL__=\"https://www.quillmar.example/login.html\";\n"));

  const auto& overlay = overlay_->config();
  EXPECT_EQ(overlay.url.value, "tarn-overlay.html");
  EXPECT_EQ(overlay.title, "Tarn");
  EXPECT_EQ(overlay.inner_size, (fw::LogicalSize{366, 72}));
  EXPECT_FALSE(overlay.resizable || overlay.visible || overlay.decorations || overlay.focused ||
               overlay.shadow);
  EXPECT_TRUE(overlay.transparent && overlay.always_on_top && overlay.skip_taskbar &&
              overlay.visible_on_all_workspaces);

  // The configuration above has `visible` false: the window is built hidden and shown later in the
  // start-up, before the driver runs.
  EXPECT_TRUE(main_visible_);
  EXPECT_FALSE(overlay_visible_);
  EXPECT_EQ(stderr_, "");
}

TEST_F(Startup, FirstStartKeepsTheCentredDesignSizeAndSavesOnlyMainAtExit) {
  ASSERT_EQ(start(), 0);
  // Centred in the 1920x1040 work area; it fits, so only the minimum is set.
  EXPECT_THAT(main_operations(), ElementsAre("set_min_size 1024x768", "show"));
  // Half of the free space on each axis: (1920 - 1440) / 2 = 240 and (1040 - 900) / 2 = 70.
  EXPECT_EQ(main_position_, (fw::PhysicalPosition{240, 70}));

  std::ifstream in(state_file());
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto saved = json::read(text);
  ASSERT_TRUE(saved) << text;
  EXPECT_TRUE(saved.value().contains("main"));
  EXPECT_FALSE(saved.value().contains("tarn-overlay"));
  EXPECT_EQ(json::get(json::get(saved.value(), "main"), "width"), 1440);
}

// The first two operations restore the saved 800x600 at 10,10, the next two replace them with the
// design size and centring, and then the minimum is set. The window is shown last, so the user
// does not see it jump.
TEST_F(Startup, SmallSavedWindowIsResetToTheDesignSizeAndCentred) {
  save_state({{"main", {{"width", 800}, {"height", 600}, {"x", 10}, {"y", 10}, {"maximized", false},
                        {"visible", true}, {"decorated", true}, {"fullscreen", false}}}});
  ASSERT_EQ(start(), 0);
  EXPECT_THAT(main_operations(), ElementsAre("set_size 800x600", "set_position 10,10", "set_size 1440x900",
                                             "center", "set_min_size 1024x768", "show"));
}

TEST_F(Startup, SavedMaximizedWindowOnlyGetsItsMinimum) {
  save_state({{"main", {{"width", 1440}, {"height", 900}, {"x", 10}, {"y", 10}, {"maximized", true},
                        {"visible", true}, {"decorated", true}, {"fullscreen", false}}}});
  ASSERT_EQ(start(), 0);
  // The restore, then only the minimum: no reset, no resize, no move.
  EXPECT_THAT(main_operations(), ElementsAre("set_size 1440x900", "set_position 10,10", "maximize",
                                             "set_min_size 1024x768", "show"));
}

// The 16x39 frame leaves 1350x689 for the content. Height is the tighter limit: 689 / 900 is about
// 0.7656, so the width becomes 1102 and the minimum 1024x768 becomes 783x587, fractions dropped.
// With its frame the window measures 1118x728, which gives x = (1366 - 1118) / 2 = 124 and y = 0.
TEST_F(Startup, SmallWorkAreaShrinksAndCentresTheWindow) {
  fw::Monitor laptop{"LAPTOP", {{0, 0}, {1366, 768}}, {{0, 0}, {1366, 728}}, 1.0};
  platform_->set_monitors({laptop}, 0);
  platform_->set_frame_size({16, 39});
  ASSERT_EQ(start(), 0);
  EXPECT_THAT(main_operations(), ElementsAre("set_min_size 783x587", "set_size 1102x689",
                                             "set_position 124,0", "show"));
}

// The JSON breaks off in the middle of an object. The start-up must still succeed and show the
// window.
TEST_F(Startup, CorruptSavedStateIsIgnored) {
  std::filesystem::create_directories(state_file().parent_path());
  std::ofstream(state_file()) << "{\"main\": {\"width\": ";
  ASSERT_EQ(start(), 0);
  EXPECT_TRUE(main_visible_);
}

// Having no monitor does not count as an error, so unlike a failed window operation it leaves
// stderr empty.
TEST_F(Startup, WithoutAnyMonitorTheWindowIsMaximizedSilently) {
  platform_->set_monitors({}, std::nullopt);
  ASSERT_EQ(start(), 0);
  EXPECT_THAT(main_operations(), Contains("maximize"));
  EXPECT_EQ(stderr_, "");
}

// The parameter is the name of the window operation that is made to fail.
class FitFailure : public Startup, public ::testing::WithParamInterface<const char*> {};

TEST_P(FitFailure, IsReportedAndTheWindowMaximized) {
  const std::string operation = GetParam();
  // A small work area, so that the fit also resizes and moves the window.
  fw::Monitor laptop{"LAPTOP", {{0, 0}, {1366, 768}}, {{0, 0}, {1366, 728}}, 1.0};
  platform_->set_monitors({laptop}, 0);
  window_failures_["main"] = {{operation, operation + " refused"}};
  ASSERT_EQ(start(), 0);
  EXPECT_EQ(stderr_, std::string(messages::work_area_fit_line) + operation + " refused\n");
  auto ops = main_operations();
  // Guards the index below: with fewer than two entries, the unsigned `ops.size() - 2` would wrap
  // around.
  ASSERT_GE(ops.size(), 2u);
  // Maximizing is the fallback when the fit cannot finish, and the window must still be shown
  // after it.
  EXPECT_EQ(ops[ops.size() - 2], "maximize");
  EXPECT_EQ(ops.back(), "show");
  EXPECT_NE(overlay_, nullptr);
}

// Covers the values that are read as well as the three calls that change the window, so the
// fallback has to work however far the fit has got.
INSTANTIATE_TEST_SUITE_P(EveryOperation, FitFailure,
                         ::testing::Values("current_monitor", "inner_size", "outer_size", "outer_position",
                                           "scale_factor", "set_min_size", "is_fullscreen", "is_maximized",
                                           "set_size", "set_position"));

struct EndingFailure {
  const char* label;
  const char* operation;  // empty: the window cannot be built
};

// In contrast to a failed fit, these failures end the start-up with exit code 1: a window that
// cannot be built, or a `main` that cannot be shown.
class SetupEndingFailure : public Startup, public ::testing::WithParamInterface<EndingFailure> {};

TEST_P(SetupEndingFailure, StopsTheProgramWithTheError) {
  const auto& c = GetParam();
  if (*c.operation) {
    window_failures_[c.label] = {{c.operation, "refused"}};
  } else {
    platform_->fail_window_creation(c.label, "refused");
  }
  // Replaces the driver from SetUp(), so main_ and overlay_ stay null here.
  platform_->set_driver([](HeadlessApp&) { ADD_FAILURE() << "the driver runs only after a successful setup"; });
  EXPECT_EQ(start(), 1);
  EXPECT_THAT(stderr_, HasSubstr("Failed to setup app: refused\n"));
}

INSTANTIATE_TEST_SUITE_P(Steps, SetupEndingFailure,
                         ::testing::Values(EndingFailure{"main", ""}, EndingFailure{"main", "show"},
                                           EndingFailure{"tarn-overlay", ""}));

// The failing call is `center`, which follows the resize in the small-window reset. The new
// 1440x900 must stand and the program must carry on.
TEST_F(Startup, ReadFailuresSkipTheSmallWindowReset) {
  save_state({{"main", {{"width", 800}, {"height", 600}, {"x", 10}, {"y", 10}, {"maximized", false},
                        {"visible", true}, {"decorated", true}, {"fullscreen", false}}}});
  window_failures_["main"] = {{"center", "no centring"}};
  ASSERT_EQ(start(), 0);
  // The centring error is ignored; the fit then centres the resized window itself.
  auto ops = main_operations();
  EXPECT_THAT(ops, Contains("set_size 1440x900"));
  EXPECT_THAT(stderr_, Not(HasSubstr("Failed")));
  EXPECT_TRUE(main_visible_);
}

// Reads the attributes of the running thread, not the defaults for new threads. pthread_getattr_np
// is a GNU extension, and the attributes it fills in have to be destroyed after use.
std::size_t current_stack_size() {
  pthread_attr_t attr;
  pthread_getattr_np(pthread_self(), &attr);
  std::size_t size = 0;
  pthread_attr_getstacksize(&attr, &size);
  pthread_attr_destroy(&attr);
  return size;
}

// The lambda measures the thread it runs on and writes to a local of the test. Reading that local
// afterwards works because build_context_thread() returns the built context, so the build has
// finished by then.
TEST(ContextThread, BuildsOnAThreadWithAnEightMebibyteStack) {
  std::size_t stack = 0;
  auto context = build_context_thread([&] {
    stack = current_stack_size();
    fw::Context c;
    c.identifier = "built";
    return c;
  });
  // At least, not exactly, 8 * 1024 * 1024 = 8388608 bytes, since a system may round a stack size
  // up.
  EXPECT_GE(stack, 8u * 1024u * 1024u);
  EXPECT_EQ(context.identifier, "built");
}

// EXPECT_EXIT runs the statement in a child process and matches the pattern against its stderr, so
// the exit does not end the test program. The lambda spells out its return type because a body
// that just throws would be deduced as void.
TEST(ContextThreadDeathTest, AFailingBuildEndsTheProcessWith101) {
  EXPECT_EXIT(build_context_thread([]() -> fw::Context { throw std::runtime_error("broken constant"); }),
              ::testing::ExitedWithCode(101), "generated application context failed.*broken constant");
}

}  // namespace
}  // namespace qm::shell
