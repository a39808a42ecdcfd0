// A thread of the program's own, with a name the OS shows (in `top`, a debugger
// or a crash report) and, when asked, a stack size of its own.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "common/result.hpp"

namespace qm::os {

struct ThreadOptions {
  std::string name;            // Linux shows its first 15 bytes
  std::size_t stack_size = 0;  // 0: the system's default
};

// Joined when destroyed, unless detached: a body must end by itself, as
// nothing can stop it from outside.
class Thread {
 public:
  // Runs `body` on a new thread, named before the body starts. An exception
  // leaving `body` is caught and written to standard error.
  static Result<Thread> start(ThreadOptions options, std::function<void()> body);

  Thread();
  Thread(Thread&&) noexcept;
  Thread& operator=(Thread&&) noexcept;
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;
  ~Thread();

  bool joinable() const { return native_ != nullptr; }
  // Waits until the body has returned.
  void join();
  // Lets the thread run on alone; whatever it touches must be kept alive by it.
  void detach();

 private:
  struct Native;
  std::unique_ptr<Native> native_;
};

}  // namespace qm::os
