// Without the guard beside the program, denials are still refused (the
// window's message goes unanswered), and the program says so at start.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "framework/gtk/navigation.hpp"
#include "framework/gtk/navigation_messages.hpp"

namespace qm::fw::gtk_backend {
namespace {

TEST(NavigationGuard, AMissingGuardIsReportedOnStderr) {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("qm-guard-test-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);

  testing::internal::CaptureStderr();
  report_missing_guard(folder);
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find((folder / guard_module).string()), std::string::npos) << said;
  EXPECT_NE(said.find("refused"), std::string::npos) << said;

  std::ofstream(folder / guard_module) << "module";
  testing::internal::CaptureStderr();
  report_missing_guard(folder);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace qm::fw::gtk_backend
