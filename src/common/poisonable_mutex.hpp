// A mutex around a value that marks itself poisoned when a guard is destroyed
// by an exception unwinding through the guarded scope: the value may then be
// half-updated, so later lock() calls fail instead of handing it out.
#pragma once

#include <atomic>
#include <exception>
#include <mutex>
#include <utility>

#include "common/result.hpp"

namespace qm {

template <class T>
class PoisonableMutex {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)),
          lock_(std::move(other.lock_)),
          exceptions_at_start_(other.exceptions_at_start_) {}
    Guard& operator=(Guard&&) = delete;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() {
      if (owner_ && std::uncaught_exceptions() > exceptions_at_start_) {
        owner_->poisoned_.store(true);
      }
    }

    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }
    // For waits on a condition variable; the mutex is held again when they return.
    std::unique_lock<std::mutex>& native_lock() { return lock_; }

   private:
    friend class PoisonableMutex;
    Guard(PoisonableMutex* owner, std::unique_lock<std::mutex> lock)
        : owner_(owner), lock_(std::move(lock)), exceptions_at_start_(std::uncaught_exceptions()) {}

    PoisonableMutex* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_at_start_;
  };

  template <class... Args>
  explicit PoisonableMutex(Args&&... args) : value_(std::forward<Args>(args)...) {}
  PoisonableMutex(const PoisonableMutex&) = delete;
  PoisonableMutex& operator=(const PoisonableMutex&) = delete;

  // Blocks until the mutex is free; an error when it is poisoned.
  Result<Guard> lock() {
    std::unique_lock lock(mutex_);
    if (poisoned_.load()) return make_error("The lock is poisoned.");
    return Guard(this, std::move(lock));
  }

  bool is_poisoned() const { return poisoned_.load(); }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
  T value_;
};

}  // namespace qm
