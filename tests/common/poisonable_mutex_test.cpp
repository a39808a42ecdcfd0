#include "common/poisonable_mutex.hpp"

#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace qm {
namespace {

struct Counter {
  int value = 0;
};

TEST(PoisonableMutex, GuardsTheValue) {
  PoisonableMutex<Counter> counter;
  {
    auto guard = counter.lock();
    ASSERT_TRUE(guard.ok());
    guard.value()->value = 41;
    ++(*guard.value()).value;
  }
  auto guard = counter.lock();
  ASSERT_TRUE(guard.ok());
  EXPECT_EQ(guard.value()->value, 42);
  EXPECT_FALSE(counter.is_poisoned());
}

TEST(PoisonableMutex, ThrowingWhileLockedPoisonsIt) {
  PoisonableMutex<Counter> counter;
  EXPECT_THROW(
      {
        auto guard = counter.lock();
        guard.value()->value = 1;
        throw std::runtime_error("half-way");
      },
      std::runtime_error);
  EXPECT_TRUE(counter.is_poisoned());
  EXPECT_FALSE(counter.lock().ok());
}

// Locking inside a destructor that runs during unwinding is not itself a
// failure under the lock.
struct LocksOnDestruction {
  PoisonableMutex<Counter>& counter;
  ~LocksOnDestruction() {
    auto guard = counter.lock();
    if (guard.ok()) ++guard.value()->value;
  }
};

TEST(PoisonableMutex, UnrelatedUnwindingDoesNotPoison) {
  PoisonableMutex<Counter> counter;
  try {
    LocksOnDestruction locker{counter};
    throw std::runtime_error("elsewhere");
  } catch (const std::runtime_error&) {
    auto guard = counter.lock();  // inside a handler: the exception is caught
    ASSERT_TRUE(guard.ok());
  }
  EXPECT_FALSE(counter.is_poisoned());
  EXPECT_EQ(counter.lock().value()->value, 1);
}

TEST(PoisonableMutex, SerialisesConcurrentIncrements) {
  PoisonableMutex<Counter> counter;
  constexpr int thread_count = 8;
  constexpr int increments = 10000;
  std::vector<std::thread> threads;
  for (int t = 0; t < thread_count; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < increments; ++i) {
        auto guard = counter.lock();
        if (guard.ok()) ++guard.value()->value;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(counter.lock().value()->value, thread_count * increments);
}

}  // namespace
}  // namespace qm
