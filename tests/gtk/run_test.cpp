// The run: setup, exit requests and signals.
#include "harness.hpp"

namespace qm::fw::gtk_test {
namespace {

// Runs the backend to its end in four ways: an exit request with a code, SIGTERM during the run,
// signals after it, and a setup that fails. Each test gives run a setup callback, which creates
// the main window and, unless it fails, hands drive a body plus an exit code, or nullopt where a
// signal has to bring the end. The checks then compare the code run returned and, for the runs
// that started, the exact order of the recorded events.
TEST_F(GtkBackend, ExitRequestedFromAnotherThreadEndsTheRunWithItsCode) {
  const int code = run([this](AppHandle& app) -> Result<void> {
    auto window = app.create_window(main_window());
    if (!window) return window.error();
    drive([](AppHandle&) {}, 7);
    return {};
  });
  EXPECT_EQ(code, 7);
  EXPECT_EQ(events_, (std::vector<std::string>{"Ready", "ExitRequested:7", "WindowDestroyed:main", "Exit:7"}));
  EXPECT_FALSE(after_run_posted_);
  EXPECT_FALSE(ran_after_exit_);
}

TEST_F(GtkBackend, TerminationSignalEndsTheRunInOrder) {
  const int code = run([this](AppHandle& app) -> Result<void> {
    auto window = app.create_window(main_window());
    if (!window) return window.error();
    drive(
        [](AppHandle& app) {
          std::raise(SIGTERM);
          // The raise only asks for the end. The body waits until post_to_main is refused, the
          // sign that the run takes no more work.
          EXPECT_TRUE(eventually([&] { return !app.post_to_main([] {}); }));
        },
        std::nullopt);
    return {};
  });
  // A signal counts as a request with code 0, not as the 143 a shell reports for a process that
  // SIGTERM killed.
  EXPECT_EQ(code, 0);
  EXPECT_EQ(events_, (std::vector<std::string>{"Ready", "ExitRequested:0", "WindowDestroyed:main", "Exit:0"}));
}

// Once asked to exit, the process ends by its exit code only: a signal
// during the teardown after the loop is one more request, never the end.
TEST_F(GtkBackend, SignalsAfterTheLoopNeverEndTheProcess) {
  const int code = run([this](AppHandle& app) -> Result<void> {
    auto window = app.create_window(main_window());
    if (!window) return window.error();
    drive([](AppHandle&) { std::raise(SIGTERM); }, std::nullopt);
    return {};
  });
  // Run has returned here. By default either signal would kill the test process, so reaching the
  // checks is part of the test, and the single ExitRequested in the list shows that these two
  // added no event.
  std::raise(SIGTERM);
  std::raise(SIGINT);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(events_, (std::vector<std::string>{"Ready", "ExitRequested:0", "WindowDestroyed:main", "Exit:0"}));
}

TEST_F(GtkBackend, FailedSetupEndsTheRunWithCodeOne) {
  testing::internal::CaptureStderr();
  const int code = run([this](AppHandle& app) -> Result<void> {
    (void)app.create_window(main_window());
    // The window already exists when setup fails, so the run has to take it down as well; the
    // empty window list below checks that.
    return make_error("no configuration");
  });
  const std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, 1);
  EXPECT_NE(errors.find("Failed to setup app: no configuration"), std::string::npos) << errors;
  EXPECT_TRUE(handle_->windows().empty());
}

}  // namespace
}  // namespace qm::fw::gtk_test
