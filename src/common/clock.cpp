#include "common/clock.hpp"

namespace qm {

bool MonotonicClock::sleep_until(MonotonicTime deadline, std::stop_token stop) {
  std::mutex mutex;
  std::condition_variable woken;
  // Made before `lock`, so gone after it: its end waits for a callback that
  // runs on another thread, and that callback needs the mutex.
  std::stop_callback wake(stop, [&] {
    std::lock_guard held(mutex);
    woken.notify_all();
  });
  std::unique_lock lock(mutex);
  return wait_until(lock, woken, deadline, [&] { return stop.stop_requested(); });
}

}  // namespace qm
