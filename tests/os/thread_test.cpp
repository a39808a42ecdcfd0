#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <pthread.h>

#include "os/thread.hpp"

namespace qm::os {
namespace {

std::string own_thread_name() {
  std::ifstream comm("/proc/thread-self/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

std::size_t own_stack_size() {
  pthread_attr_t attr;
  std::size_t size = 0;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    pthread_attr_getstacksize(&attr, &size);
    pthread_attr_destroy(&attr);
  }
  return size;
}

TEST(Thread, RunsWithItsNameAndStackSize) {
  struct Case {
    std::string name;
    std::size_t stack_size;
    std::string shown;
  };
  const Case cases[] = {
      {"qm-worker", 0, "qm-worker"},
      {"a-name-longer-than-fifteen", 16u << 20, "a-name-longer-t"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string seen_name;
    std::size_t seen_stack = 0;
    auto thread = Thread::start({c.name, c.stack_size}, [&] {
      seen_name = own_thread_name();
      seen_stack = own_stack_size();
    });
    ASSERT_TRUE(thread);
    thread.value().join();
    EXPECT_FALSE(thread.value().joinable());
    EXPECT_EQ(seen_name, c.shown);
    if (c.stack_size != 0) {
      EXPECT_GE(seen_stack, c.stack_size);
    }
  }
  EXPECT_FALSE(Thread::start({"tiny", 1}, [] {}));  // below the system's minimum
}

TEST(Thread, IsJoinedWhenDestroyedAndSurvivesAThrowingBody) {
  std::atomic<bool> finished{false};
  {
    auto thread = Thread::start({"qm-slow", 0}, [&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      finished = true;
    });
    ASSERT_TRUE(thread);
  }
  EXPECT_TRUE(finished);

  auto throwing = Thread::start({"qm-throws", 0}, [] { throw std::runtime_error("body failed"); });
  ASSERT_TRUE(throwing);
  throwing.value().join();  // the process lives on
}

}  // namespace
}  // namespace qm::os
