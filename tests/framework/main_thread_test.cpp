/*
 * Checks that require_main_thread ends the process when its caller runs on a thread other than the
 * one that built the application.
 */
#include "framework/main_thread.hpp"

#include <thread>

#include <gtest/gtest.h>

#include "harness.hpp"

namespace qm::fw {
namespace {

using headless::testing::Harness;

// The abort message is matched against this function's name, so a rename must change the pattern
// too.
void main_thread_entry(AppHandle& app) { require_main_thread(app); }

TEST(MainThreadDeathTest, AMainThreadFunctionCalledFromAnotherThreadAbortsWithItsName) {
  if (!checks_main_thread) GTEST_SKIP() << "checked in debug and sanitizer builds only";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Harness h;
  auto app = h.build();
  main_thread_entry(app->handle());  // the building thread is the main one
  EXPECT_DEATH(std::thread([&] { main_thread_entry(app->handle()); }).join(),
               "main_thread_entry.* must run on the main thread");
}

}  // namespace
}  // namespace qm::fw
