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

// Monotonic time as a duration since an arbitrary fixed origin.
using Monotonic = std::chrono::nanoseconds;

class MonotonicClock {
 public:
  virtual ~MonotonicClock() = default;

  virtual Monotonic monotonic_now() = 0;

  // Sleeps for at most `duration`.
  virtual void sleep_for(Monotonic duration) = 0;

  // Waits on `ready` until `done()` holds or the clock reaches `deadline`, and
  // gives done()'s last value. `lock` holds `ready`'s mutex on entry and on
  // return and is released while waiting; `done` runs with it held. Whoever
  // makes `done` true notifies `ready` with the mutex held (or after holding it).
  virtual bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& ready, Monotonic deadline,
                          const std::function<bool()>& done) = 0;

  // Sleeps until the clock reaches `deadline`, or less when `stop` is
  // requested, which wakes it at once; true when stopped. A wait_until, so it
  // means the same on every clock.
  bool sleep_until(Monotonic deadline, std::stop_token stop);
};

// The clock's time plus `timeout`, saturating instead of overflowing.
template <class Rep, class Period>
Monotonic deadline_after(MonotonicClock& clock, std::chrono::duration<Rep, Period> timeout) {
  const Monotonic now = clock.monotonic_now();
  if (timeout <= timeout.zero()) return now;
  const Monotonic room = Monotonic::max() - now;
  if (std::chrono::duration<double>(timeout) >= std::chrono::duration<double>(room)) return Monotonic::max();
  return now + std::chrono::ceil<Monotonic>(timeout);
}

}  // namespace qm
