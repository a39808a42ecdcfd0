// Monotonic time and the waits measured on it, as an interface: the OS layer's
// clock implements it, and a test clock moves only when the test says so.
// Code in common waits through it without knowing which clock it has.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stop_token>

namespace qm {

// A length of time: a timeout, a bound, the time between two points.
using Duration = std::chrono::nanoseconds;

// The clock of MonotonicTime, as a name only: its points come from a
// MonotonicClock, so that a test clock can stand in for the system's.
struct MonotonicClockTag {
  using duration = Duration;
  using rep = Duration::rep;
  using period = Duration::period;
  using time_point = std::chrono::time_point<MonotonicClockTag>;
  static constexpr bool is_steady = true;
};

// A point of monotonic time, counted from an arbitrary fixed origin. Two points
// do not add, and a point is no timeout.
using MonotonicTime = std::chrono::time_point<MonotonicClockTag>;

class MonotonicClock {
 public:
  virtual ~MonotonicClock() = default;

  virtual MonotonicTime monotonic_now() = 0;

  // Sleeps for at most `duration`.
  virtual void sleep_for(Duration duration) = 0;

  // Waits on `ready` until `done()` holds or the clock reaches `deadline`, and
  // gives done()'s last value. `lock` holds `ready`'s mutex on entry and on
  // return and is released while waiting; `done` runs with it held. Whoever
  // makes `done` true notifies `ready` with the mutex held (or after holding it).
  virtual bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& ready, MonotonicTime deadline,
                          const std::function<bool()>& done) = 0;

  // Sleeps until the clock reaches `deadline`, or less when `stop` is
  // requested, which wakes it at once; true when stopped. A wait_until, so it
  // means the same on every clock.
  bool sleep_until(MonotonicTime deadline, std::stop_token stop);
};

// The clock's time plus `timeout`, saturating instead of overflowing.
template <class Rep, class Period>
MonotonicTime deadline_after(MonotonicClock& clock, std::chrono::duration<Rep, Period> timeout) {
  const MonotonicTime now = clock.monotonic_now();
  if (timeout <= timeout.zero()) return now;
  const Duration room = MonotonicTime::max() - now;
  if (std::chrono::duration<double>(timeout) >= std::chrono::duration<double>(room)) return MonotonicTime::max();
  return now + std::chrono::ceil<Duration>(timeout);
}

}  // namespace qm
