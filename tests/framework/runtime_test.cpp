#include "framework/runtime.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

namespace qm::fw {
namespace {

TEST(Runtime, BlockingPoolGrowsSoThatManyWaitsArePendingAtOnce) {
  constexpr int waits = 48;
  std::mutex mutex;
  std::condition_variable changed;
  int started = 0;
  bool release = false;
  std::atomic<int> finished{0};
  {
    Runtime runtime;
    for (int i = 0; i < waits; ++i) {
      runtime.spawn_blocking([&] {
        std::unique_lock lock(mutex);
        ++started;
        changed.notify_all();
        changed.wait_for(lock, std::chrono::seconds(20), [&] { return release; });
        ++finished;
      });
    }
    std::unique_lock lock(mutex);
    // Every wait runs at the same time: none is queued behind another.
    EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return started == waits; }));
    release = true;
    changed.notify_all();
  }
  for (int i = 0; i < 200 && finished < waits; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(finished.load(), waits);
}

TEST(Runtime, AThrowingTaskDoesNotStopTheOthers) {
  Runtime runtime;
  std::atomic<bool> ran{false};
  runtime.spawn([] { throw std::runtime_error("task failure"); });
  runtime.spawn([&] { ran = true; });
  for (int i = 0; i < 200 && !ran; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace qm::fw
