// The navigation guard beside the program, and its list of denials.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "framework/gtk/navigation.hpp"
#include "framework/gtk/navigation_messages.hpp"
#include "framework/gtk/web_extension/denial_list.hpp"

namespace qm::fw::gtk_backend {
namespace {

// Without the guard beside the program, denials are still refused (the
// window's message goes unanswered), and the program says so at start.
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

// A frame that keeps navigating to long URLs the hook denies fills the list
// with denials that are never taken. The list stays within its bound, and the
// top frame's denial recorded in the middle of the flood still holds when its
// request comes, after as many more of the frame's as the bound allows.
TEST(NavigationGuard, AFloodOfFrameDenialsKeepsTheListBoundedAndTheTopLevelDenial) {
  const std::string long_query(200 * 1024, 'q');
  const auto frame_url = [&](std::size_t i) {
    return "http://frame.example/" + std::to_string(i) + (i % 64 == 0 ? "?" + long_query : "");
  };
  DenialList list;
  gint64 now = 0;
  std::size_t sent = 0;
  std::size_t largest = 0;
  // 1 ms apart, all well within the age bound.
  const auto flood = [&](std::size_t count) {
    for (std::size_t k = 0; k < count; ++k, ++sent, now += 1000) {
      list.add(frame_url(sent), now);
      largest = std::max(largest, list.size());
    }
  };
  flood(3 * DenialList::max_entries);
  const std::string top = "http://signin.identity.example/authorize?" + long_query;
  list.add(top, now);
  flood(DenialList::max_entries - 1);
  EXPECT_LE(largest, DenialList::max_entries);
  EXPECT_TRUE(list.take(top, now)) << "the top frame's denial was pushed out";
  EXPECT_FALSE(list.take(top, now)) << "a denial holds for one request";
  EXPECT_FALSE(list.take(frame_url(0), now)) << "the oldest of the flood is still held";
  EXPECT_TRUE(list.take(frame_url(sent - 1), now));
  // The age bound still holds.
  EXPECT_FALSE(list.take(frame_url(sent - 2), now + DenialList::kept_for_us + 1));
  EXPECT_EQ(list.size(), 0U);
}

}  // namespace
}  // namespace qm::fw::gtk_backend
