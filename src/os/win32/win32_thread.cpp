// Threads of the OS layer on Windows.
#include <windows.h>

#include <process.h>

#include <cstdio>
#include <exception>
#include <utility>

#include "os/thread.hpp"
#include "os/win32/win32_text.hpp"

namespace qm::os {

// Owned through native_, which is null once the thread was joined or detached.
struct Thread::Native {
  HANDLE handle;
};

namespace {

struct Start {
  std::string name;
  std::function<void()> body;
};

// Windows 10 1607 and later show a thread's description; older systems lack the call.
void name_this_thread(const std::string& name) {
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  // Looked up once, on the first named thread; null where the system lacks the call, and the name
  // is then skipped.
  static const auto set_description = reinterpret_cast<SetDescription>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
  if (set_description) set_description(GetCurrentThread(), win32::wide(name).c_str());
}

// Takes ownership of the Start block and frees it on return. An exception leaving this function
// would end the whole process, so each is caught and reported on stderr.
unsigned __stdcall thread_main(void* arg) {
  const std::unique_ptr<Start> start(static_cast<Start*>(arg));
  if (!start->name.empty()) name_this_thread(start->name);
  try {
    start->body();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "thread %s failed: %s\n", start->name.c_str(), e.what());
  } catch (...) {
    std::fprintf(stderr, "thread %s failed\n", start->name.c_str());
  }
  return 0;
}

}  // namespace

Result<Thread> Thread::start(ThreadOptions options, std::function<void()> body) {
  // The size is cast to 32 bits below: 0x100000000 would turn into 0, which asks for the default
  // stack.
  if (options.stack_size > 0xFFFFFFFFu) return make_error("Cannot start the thread " + options.name + ": Invalid argument.");
  // The name has moved into the block, so the later error message reads it from there.
  auto start = std::make_unique<Start>(Start{std::move(options.name), std::move(body)});
  // The size reserves the stack; the system commits it as it is used.
  const uintptr_t handle = _beginthreadex(nullptr, static_cast<unsigned>(options.stack_size), thread_main, start.get(),
                                          options.stack_size != 0 ? STACK_SIZE_PARAM_IS_A_RESERVATION : 0, nullptr);
  if (handle == 0) {
    return make_error("Cannot start the thread " + start->name + ": " + win32::error_text(GetLastError()) + ".");
  }
  (void)start.release();  // thread_main owns it now
  Thread thread;
  thread.native_ = std::make_unique<Native>(Native{reinterpret_cast<HANDLE>(handle)});
  return thread;
}

Thread::Thread() = default;
Thread::Thread(Thread&&) noexcept = default;

// Waits for the thread held so far before taking over the other; replacing native_ alone would
// leave its handle open.
Thread& Thread::operator=(Thread&& other) noexcept {
  if (this != &other) {
    if (joinable()) join();
    native_ = std::move(other.native_);
  }
  return *this;
}

// Blocks until the body returns, unless the thread was joined, detached or moved away before.
Thread::~Thread() {
  if (joinable()) join();
}

// A second call returns at once. A thread must not join itself, as the wait would never end.
void Thread::join() {
  if (!native_) return;
  WaitForSingleObject(native_->handle, INFINITE);
  CloseHandle(native_->handle);
  native_.reset();
}

// Closing the handle does not stop the thread, which keeps its own Start block until it ends.
void Thread::detach() {
  if (!native_) return;
  CloseHandle(native_->handle);
  native_.reset();
}

}  // namespace qm::os
