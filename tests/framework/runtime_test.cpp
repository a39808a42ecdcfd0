#include "framework/runtime.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

namespace qm::fw {
namespace {

TEST(Runtime, BlockingPoolGrowsSoThatManyWaitsArePendingAtOnce) {
  constexpr int waits = 48;
  // Shared with the tasks: the last of them may still be unlocking the mutex
  // when the test has seen every one finish.
  struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    int started = 0;
    int finished = 0;
    bool release = false;
  };
  auto shared = std::make_shared<Shared>();
  {
    Runtime runtime;
    for (int i = 0; i < waits; ++i) {
      runtime.spawn([shared] {
        std::unique_lock lock(shared->mutex);
        ++shared->started;
        shared->changed.notify_all();
        shared->changed.wait_for(lock, std::chrono::seconds(20), [&] { return shared->release; });
        ++shared->finished;
        shared->changed.notify_all();
      });
    }
    std::unique_lock lock(shared->mutex);
    // Every wait runs at the same time: none is queued behind another.
    EXPECT_TRUE(shared->changed.wait_for(lock, std::chrono::seconds(20), [&] { return shared->started == waits; }));
    shared->release = true;
    shared->changed.notify_all();
  }
  std::unique_lock lock(shared->mutex);
  EXPECT_TRUE(shared->changed.wait_for(lock, std::chrono::seconds(20), [&] { return shared->finished == waits; }));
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
