// Threads of the OS layer on POSIX systems.
#include <cstdio>
#include <cstring>
#include <exception>
#include <utility>

#include <pthread.h>

#include "os/thread.hpp"

namespace qm::os {

struct Thread::Native {
  pthread_t id;
};

namespace {

// Carries name and body through the single pointer that pthread_create hands on.
struct Start {
  std::string name;
  std::function<void()> body;
};

// Owns the Start from here on, so name and body are freed when the thread ends, whether the body
// returns or throws.
void* thread_main(void* arg) {
  const std::unique_ptr<Start> start(static_cast<Start*>(arg));
  if (!start->name.empty()) {
    // Linux refuses names longer than 15 bytes rather than cutting them.
    const std::string shown = start->name.substr(0, 15);
    (void)pthread_setname_np(pthread_self(), shown.c_str());
  }
  // An exception that left a thread's function would end the whole process.
  try {
    start->body();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "thread %s failed: %s\n", start->name.c_str(), e.what());
  } catch (...) {
    std::fprintf(stderr, "thread %s failed\n", start->name.c_str());
  }
  return nullptr;
}

// Destroys the attributes on each way out of Thread::start, early errors included.
class Attributes {
 public:
  Attributes() { pthread_attr_init(&attr_); }
  ~Attributes() { pthread_attr_destroy(&attr_); }
  Attributes(const Attributes&) = delete;
  Attributes& operator=(const Attributes&) = delete;
  pthread_attr_t* get() { return &attr_; }

 private:
  pthread_attr_t attr_;
};

// pthread calls return their error code instead of setting errno, hence the parameter.
Error thread_error(const std::string& name, int code) {
  return make_error("Cannot start the thread " + name + ": " + std::strerror(code) + ".");
}

}  // namespace

Result<Thread> Thread::start(ThreadOptions options, std::function<void()> body) {
  Attributes attributes;
  if (options.stack_size != 0) {
    if (int rc = pthread_attr_setstacksize(attributes.get(), options.stack_size); rc != 0) {
      return thread_error(options.name, rc);
    }
  }
  auto start = std::make_unique<Start>(Start{std::move(options.name), std::move(body)});
  pthread_t id{};
  if (int rc = pthread_create(&id, attributes.get(), thread_main, start.get()); rc != 0) {
    // options.name was moved into `start`, which is still owned here as no thread took it.
    return thread_error(start->name, rc);
  }
  (void)start.release();  // thread_main owns it now
  Thread thread;
  thread.native_ = std::make_unique<Native>(Native{id});
  return thread;
}

Thread::Thread() = default;
Thread::Thread(Thread&&) noexcept = default;

Thread& Thread::operator=(Thread&& other) noexcept {
  if (this != &other) {
    // Dropping the id of a running thread would leave nothing to join it by, so the old one is
    // waited for first; this can block.
    if (joinable()) join();
    native_ = std::move(other.native_);
  }
  return *this;
}

Thread::~Thread() {
  if (joinable()) join();
}

void Thread::join() {
  // Without a thread, or after an earlier join or detach, there is nothing to wait for.
  if (!native_) return;
  (void)pthread_join(native_->id, nullptr);
  native_.reset();
}

void Thread::detach() {
  if (!native_) return;
  (void)pthread_detach(native_->id);
  native_.reset();
}

}  // namespace qm::os
