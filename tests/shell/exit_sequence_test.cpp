// The program's exit as users meet it on the headless backend: a live
// recording ends as interrupted, the assistant's panel gives window main
// back, and main's state is saved; closing main is such an exit.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "capture/host_fixture.hpp"
#include "capture/recovery.hpp"
#include "common/json.hpp"
#include "framework/headless/headless_platform.hpp"
#include "overlay/state.hpp"
#include "shell/run.hpp"

namespace qm::shell {
namespace {

using os::fake::FakeOs;
using fw::headless::HeadlessApp;
using fw::headless::HeadlessPlatform;
using ::testing::HasSubstr;

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class ExitSequence : public capture::testing::HostTest {
 protected:
  std::filesystem::path app_root() const { return dir_.path() / "app"; }
  std::filesystem::path state_file() const {
    return app_root() / "config" / "io.quillmar.app" / ".window-state.json";
  }

  // The recording's checkpoint files, owner file left out.
  std::vector<std::string> checkpoints() const {
    std::vector<std::string> texts;
    for (const auto& entry : std::filesystem::directory_iterator(capture::recovery_folder(data_dir_))) {
      if (entry.path().extension() != ".owner") texts.push_back(read_file(entry.path()));
    }
    return texts;
  }

  HeadlessPlatform platform_{std::make_shared<FakeOs>(app_root())};
};

TEST_F(ExitSequence, QuitDuringARecordingInterruptsItEndsThePanelAndSavesMain) {
  const capture::RecordingBinding binding = recording();
  std::shared_ptr<overlay::State> overlay_state;
  platform_.set_driver([&](HeadlessApp& app) {
    lend_host_to(app, binding);
    overlay_state = app.state().try_get<overlay::State>();
    ASSERT_TRUE(overlay_state);
    overlay_state->inner.lock()->presented_frame_id = "native:1";
    EXPECT_TRUE(platform_.tray()->click("tray_quit"));
  });
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(run(platform_), 0);
  const std::string errors = ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(state_of(binding), "interrupted: Desktop app closed");
  EXPECT_EQ(side_->controls().back(), "stop");
  // The exit waited for the stop: the record says how the recording ended.
  auto records = checkpoints();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_THAT(records[0], HasSubstr("interrupted"));
  EXPECT_THAT(errors, ::testing::Not(HasSubstr("did not finish")));

  EXPECT_FALSE(overlay_state->inner.lock()->presented_frame_id);
  auto saved = json::read(read_file(state_file()));
  ASSERT_TRUE(saved);
  EXPECT_TRUE(saved.value().contains("main"));
  EXPECT_FALSE(saved.value().contains("tarn-overlay"));
}

TEST_F(ExitSequence, ClosingMainEndsTheWholeProgramAfterSavingIt) {
  bool kept = false;
  platform_.set_driver([&](HeadlessApp& app) {
    auto main = app.headless_window("main");
    ASSERT_TRUE(main->set_size(fw::Size{fw::PhysicalSize{1500, 950}}));
    ASSERT_TRUE(main->close());
    // Kept for the exit's save; the overlay window alone never holds the program.
    kept = app.get_window("main") != nullptr;
    EXPECT_EQ(app.requested_exit_code(), 0);
  });
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(run(platform_), 0);
  (void)::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(kept);
  auto saved = json::read(read_file(state_file()));
  ASSERT_TRUE(saved);
  EXPECT_EQ(json::get(json::get(saved.value(), "main"), "width"), 1500);
  EXPECT_EQ(json::get(json::get(saved.value(), "main"), "height"), 950);
}

}  // namespace
}  // namespace qm::shell
