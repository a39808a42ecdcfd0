#include "framework/runtime.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include "framework/deadline.hpp"

namespace qm::fw {

namespace {
// Idle workers end after this long; new ones start on demand.
constexpr auto worker_idle_limit = std::chrono::seconds(30);
// How often a drain looks at the clock, which may be a test's fake one.
constexpr auto drain_recheck = std::chrono::milliseconds(5);
}  // namespace

// Workers are detached and hold the pool by shared_ptr, so a task still running
// after the drain never touches freed memory.
struct Runtime::Pool : std::enable_shared_from_this<Runtime::Pool> {
  std::mutex mutex;  // leaf lock: never held while a task runs or is destroyed
  std::condition_variable wake;
  std::condition_variable finished;
  std::deque<std::function<void()>> queue;
  std::size_t idle = 0;
  std::size_t running = 0;
  bool stopping = false;

  void submit(std::function<void()> task) {
    bool accepted = false;
    bool start_worker = false;
    {
      std::lock_guard lock(mutex);
      if (!stopping) {
        queue.push_back(std::move(task));
        accepted = true;
        // Every queued task needs a waiting worker; otherwise grow.
        start_worker = queue.size() > idle;
      }
    }
    if (!accepted) {
      // Destroyed at once and outside the lock, so that a reply it carries answers now.
      task = nullptr;
      return;
    }
    if (start_worker) {
      std::thread([self = shared_from_this()] { self->work(); }).detach();
    } else {
      wake.notify_one();
    }
  }

  // Returns what was queued, to be destroyed outside the lock.
  std::deque<std::function<void()>> stop() {
    std::deque<std::function<void()>> dropped;
    {
      std::lock_guard lock(mutex);
      stopping = true;
      dropped.swap(queue);
    }
    wake.notify_all();
    return dropped;
  }

  void work() {
    std::unique_lock lock(mutex);
    for (;;) {
      if (!queue.empty()) {
        auto task = std::move(queue.front());
        queue.pop_front();
        ++running;
        lock.unlock();
        try {
          task();
        } catch (const std::exception& e) {
          std::fprintf(stderr, "task failed: %s\n", e.what());
        } catch (...) {
          std::fprintf(stderr, "task failed\n");
        }
        task = nullptr;
        lock.lock();
        --running;
        finished.notify_all();
        continue;
      }
      if (stopping) return;
      ++idle;
      bool has_work = wake.wait_for(lock, worker_idle_limit, [&] { return !queue.empty() || stopping; });
      --idle;
      if (!has_work) return;
    }
  }
};

Runtime::Runtime() : pool_(std::make_shared<Pool>()) {}

Runtime::~Runtime() { (void)pool_->stop(); }

void Runtime::spawn(std::function<void()> task) { pool_->submit(std::move(task)); }

std::size_t Runtime::drain(os::Clock& clock, os::Duration bound) {
  (void)pool_->stop();
  const Deadline deadline(clock, bound);
  std::unique_lock lock(pool_->mutex);
  while (pool_->running > 0 && !deadline.passed()) {
    pool_->finished.wait_for(lock, drain_recheck, [&] { return pool_->running == 0; });
  }
  return pool_->running;
}

}  // namespace qm::fw
