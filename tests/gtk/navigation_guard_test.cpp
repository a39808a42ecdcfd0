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
// with denials that are never taken. The list stays within its bound, and
// however many of the frame's come after it, a live top-level denial holds
// when its request comes: a full list refuses the newest.
TEST(NavigationGuard, AFloodOfFrameDenialsKeepsTheListBoundedAndTheTopLevelDenial) {
  const std::string long_query(200 * 1024, 'q');
  const auto frame_url = [&](std::size_t i) {
    return "http://frame.example/" + std::to_string(i) + (i % 64 == 0 ? "?" + long_query : "");
  };
  DenialList list;
  gint64 now = 0;
  std::size_t sent = 0;
  std::size_t largest = 0;
  std::size_t refused = 0;
  // 1 ms apart, all well within the age bound.
  const auto flood = [&](std::size_t count) {
    for (std::size_t k = 0; k < count; ++k, ++sent, now += 1000) {
      if (!list.add(frame_url(sent), now)) ++refused;
      largest = std::max(largest, list.size());
    }
  };
  flood(DenialList::max_entries / 2);
  const std::string top = "http://signin.identity.example/authorize?" + long_query;
  ASSERT_TRUE(list.add(top, now));
  flood(2 * DenialList::max_entries);
  EXPECT_LE(largest, DenialList::max_entries);
  EXPECT_EQ(refused, 2 * DenialList::max_entries - (DenialList::max_entries / 2 - 1));
  EXPECT_TRUE(list.take(top, now)) << "the top frame's denial was pushed out";
  EXPECT_FALSE(list.take(top, now)) << "a denial holds for one request";
  EXPECT_TRUE(list.take(frame_url(0), now)) << "the oldest of the flood was pushed out";
  EXPECT_FALSE(list.take(frame_url(sent - 1), now)) << "a denial the full list refused was kept";
  // The age bound still frees the list.
  EXPECT_FALSE(list.take(frame_url(2), now + DenialList::kept_for_us + 1));
  EXPECT_EQ(list.size(), 0U);
  EXPECT_TRUE(list.add(frame_url(sent), now + DenialList::kept_for_us + 1));
}

// While the top document is being left, the page may keep the user's answer
// to its beforeunload question waiting for minutes: no denial ages meanwhile.
// Before and after, frames' denials age out as ever.
TEST(NavigationGuard, NoDenialAgesWhileTheTopDocumentIsBeingLeft) {
  const gint64 second = G_USEC_PER_SEC;
  DenialList list;
  ASSERT_TRUE(list.add("https://signin.identity.example/top", 0));
  ASSERT_TRUE(list.add("https://signin.identity.example/frame", 0));
  list.pause_ageing(5 * second);
  EXPECT_TRUE(list.take("https://signin.identity.example/top", 300 * second));
  ASSERT_TRUE(list.add("https://signin.identity.example/during", 300 * second));
  list.resume_ageing();
  EXPECT_FALSE(list.take("https://signin.identity.example/frame", 301 * second));
  EXPECT_TRUE(list.take("https://signin.identity.example/during", 301 * second));

  // Paused too late, a denial already past its age stays gone.
  ASSERT_TRUE(list.add("https://signin.identity.example/old", 400 * second));
  list.pause_ageing(400 * second + DenialList::kept_for_us + 1);
  EXPECT_FALSE(list.take("https://signin.identity.example/old", 500 * second));
}

}  // namespace
}  // namespace qm::fw::gtk_backend
