// A bound measured on the OS layer's clock, so that tests with a fake clock
// run long bounds at once. Real time bounds it as well: a clock that nobody
// moves cannot hold a wait forever.
#pragma once

#include <chrono>

#include "os/os.hpp"

namespace qm::fw {

class Deadline {
 public:
  Deadline(os::Clock& clock, os::Duration bound)
      : clock_(&clock),
        end_(clock.monotonic_now() + bound),
        real_end_(std::chrono::steady_clock::now() + bound) {}

  bool passed() const {
    return clock_->monotonic_now() >= end_ || std::chrono::steady_clock::now() >= real_end_;
  }
  // What is left on the OS clock; zero once passed.
  os::Duration remaining() const {
    const auto now = clock_->monotonic_now();
    if (now >= end_ || std::chrono::steady_clock::now() >= real_end_) return os::Duration::zero();
    return end_ - now;
  }

 private:
  os::Clock* clock_;
  os::MonotonicTime end_;
  std::chrono::steady_clock::time_point real_end_;
};

}  // namespace qm::fw
