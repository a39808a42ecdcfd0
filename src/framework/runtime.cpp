#include "framework/runtime.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

namespace qm::fw {

namespace {
// Idle workers end after this long; new ones start on demand.
constexpr auto worker_idle_limit = std::chrono::seconds(30);
}  // namespace

// Workers are detached and hold the pool by shared_ptr, so a task still running
// at exit (the exit-time recording stop) never touches freed memory.
struct Runtime::Pool : std::enable_shared_from_this<Runtime::Pool> {
  std::mutex mutex;  // leaf lock: never held while a task runs
  std::condition_variable wake;
  std::deque<std::function<void()>> queue;
  std::size_t idle = 0;
  bool stopping = false;

  void submit(std::function<void()> task) {
    bool start_worker = false;
    {
      std::lock_guard lock(mutex);
      if (stopping) return;
      queue.push_back(std::move(task));
      // Every queued task needs a waiting worker; otherwise grow.
      start_worker = queue.size() > idle;
    }
    if (start_worker) {
      std::thread([self = shared_from_this()] { self->work(); }).detach();
    } else {
      wake.notify_one();
    }
  }

  void work() {
    std::unique_lock lock(mutex);
    for (;;) {
      if (!queue.empty()) {
        auto task = std::move(queue.front());
        queue.pop_front();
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

Runtime::~Runtime() {
  {
    std::lock_guard lock(pool_->mutex);
    pool_->stopping = true;
  }
  pool_->wake.notify_all();
}

void Runtime::spawn(std::function<void()> task) { pool_->submit(std::move(task)); }

void Runtime::spawn_blocking(std::function<void()> task) { pool_->submit(std::move(task)); }

}  // namespace qm::fw
