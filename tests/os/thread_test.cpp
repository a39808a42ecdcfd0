/*
 * Starts threads through Thread::start and lets each body ask the operating system, from inside,
 * for its own name and stack size; the test thread compares the answers after joining. The two
 * helpers read these facts in a Windows and in a Linux way. A second test covers the end of a
 * thread's life: destruction while the body still runs, and a body that throws.
 */
#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#endif

#include "os/thread.hpp"

namespace qm::os {
namespace {

std::string own_thread_name() {
#ifdef _WIN32
  using GetDescription = HRESULT(WINAPI*)(HANDLE, PWSTR*);
  // Looked up at run time instead of linked, so the program still loads where kernel32.dll does
  // not export the function; the name then reads as empty.
  const auto get_description = reinterpret_cast<GetDescription>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription")));
  PWSTR text = nullptr;
  if (!get_description || FAILED(get_description(GetCurrentThread(), &text)) || !text) return "";
  std::string name;
  for (const wchar_t* c = text; *c; ++c) name += static_cast<char>(*c);  // ASCII names only here
  // GetThreadDescription allocates the text and leaves it to the caller to free with LocalFree.
  LocalFree(text);
  return name;
#else
  std::ifstream comm("/proc/thread-self/comm");
  std::string name;
  std::getline(comm, name);
  return name;
#endif
}

std::size_t own_stack_size() {
#ifdef _WIN32
  ULONG_PTR low = 0;
  ULONG_PTR high = 0;
  GetCurrentThreadStackLimits(&low, &high);
  return high - low;
#else
  pthread_attr_t attr;
  std::size_t size = 0;
  // A failed call leaves size at 0, so the comparison with a requested size fails in the test.
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    pthread_attr_getstacksize(&attr, &size);
    pthread_attr_destroy(&attr);
  }
  return size;
#endif
}

TEST(Thread, RunsWithItsNameAndStackSize) {
  struct Case {
    std::string name;
    std::size_t stack_size;
    std::string shown;
  };
  const Case cases[] = {
      {"qm-worker", 0, "qm-worker"},
#ifdef _WIN32
      {"a-name-longer-than-fifteen", 16u << 20, "a-name-longer-than-fifteen"},
#else
      {"a-name-longer-than-fifteen", 16u << 20, "a-name-longer-t"},  // Linux shows 15 bytes
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string seen_name;
    std::size_t seen_stack = 0;
    // The body writes plain locals by reference; join() orders those writes before the reads
    // below.
    auto thread = Thread::start({c.name, c.stack_size}, [&] {
      seen_name = own_thread_name();
      seen_stack = own_stack_size();
    });
    ASSERT_TRUE(thread);
    thread.value().join();
    EXPECT_FALSE(thread.value().joinable());
    EXPECT_EQ(seen_name, c.shown);
    if (c.stack_size != 0) {
      // At least, not equal: a system may round the requested size up.
      EXPECT_GE(seen_stack, c.stack_size);
    }
  }
#ifndef _WIN32
  // Windows rounds a small stack up to its own minimum instead of refusing it.
  EXPECT_FALSE(Thread::start({"tiny", 1}, [] {}));
#endif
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
  // The block above has destroyed the handle. The body sets the flag only after 20 ms, so a
  // destructor that did not wait would most likely leave it false here.
  EXPECT_TRUE(finished);

  auto throwing = Thread::start({"qm-throws", 0}, [] { throw std::runtime_error("body failed"); });
  ASSERT_TRUE(throwing);
  throwing.value().join();  // the process lives on
}

}  // namespace
}  // namespace qm::os
