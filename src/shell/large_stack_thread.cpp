#include "shell/large_stack_thread.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

namespace qm::shell {

namespace {

struct ThreadJob {
  std::function<void()> body;
  std::string failure;
  bool failed = false;
};

void* thread_main(void* arg) {
  auto* job = static_cast<ThreadJob*>(arg);
  try {
    job->body();
  } catch (const std::exception& e) {
    job->failed = true;
    job->failure = e.what();
  } catch (...) {
    job->failed = true;
    job->failure = "unknown failure";
  }
  return nullptr;
}

struct ThreadAttr {
  pthread_attr_t attr;
  ThreadAttr() { pthread_attr_init(&attr); }
  ~ThreadAttr() { pthread_attr_destroy(&attr); }
  ThreadAttr(const ThreadAttr&) = delete;
  ThreadAttr& operator=(const ThreadAttr&) = delete;
};

[[noreturn]] void fatal_thread(int error) {
  std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(error));
  std::abort();
}

}  // namespace

Result<void> run_on_large_stack(std::size_t stack_size, std::function<void()> body) {
  ThreadJob job{std::move(body), {}, false};
  ThreadAttr attr;
  if (int rc = pthread_attr_setstacksize(&attr.attr, stack_size); rc != 0) fatal_thread(rc);
  pthread_t thread{};
  if (int rc = pthread_create(&thread, &attr.attr, thread_main, &job); rc != 0) fatal_thread(rc);
  // The body is the build of constants: it ends, so this join is bounded by it.
  if (int rc = pthread_join(thread, nullptr); rc != 0) return make_error(std::strerror(rc));
  if (job.failed) return make_error(job.failure);
  return {};
}

}  // namespace qm::shell
