// A one-shot channel: one value, sent at most once, from one thread to another.
// The receiver always waits with a deadline, on the clock it is given.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

#include "common/clock.hpp"

namespace qm::oneshot {

struct Timeout {};
struct Disconnected {};  // the sender went away without sending, or the value was taken

// The outcome of one receive: a value, a timeout or a disconnect, told apart by the variant's
// index. The constructors are implicit, so a receive can return any of the three directly.
template <class T>
class RecvResult {
 public:
  RecvResult(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  RecvResult(Timeout) : v_(std::in_place_index<1>) {}
  RecvResult(Disconnected) : v_(std::in_place_index<2>) {}

  bool has_value() const { return v_.index() == 0; }
  explicit operator bool() const { return has_value(); }
  bool timed_out() const { return v_.index() == 1; }
  bool disconnected() const { return v_.index() == 2; }

  // Throws std::bad_variant_access when there is no value, so test has_value() first.
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }

 private:
  std::variant<T, Timeout, Disconnected> v_;
};

namespace detail {

// Shared by both ends and freed with the last of them. The fields are read and written with
// `mutex` held.
template <class T>
struct State {
  std::mutex mutex;
  std::condition_variable ready;
  std::optional<T> value;
  bool sender_done = false;  // sent, or destroyed without sending
  bool receiver_gone = false;
};

}  // namespace detail

template <class T>
class Receiver;

template <class T>
class Sender {
 public:
  Sender(Sender&&) noexcept = default;
  Sender& operator=(Sender&& other) noexcept {
    if (this != &other) {
      // Ends the old channel before taking over the new one, so a receiver waiting on the old one
      // wakes and sees a disconnect.
      finish();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  Sender(const Sender&) = delete;
  Sender& operator=(const Sender&) = delete;
  ~Sender() { finish(); }

  // False when a value was already sent or the receiver is gone.
  bool send(T value) {
    if (!state_) return false;
    // Emptying state_ spends this sender: a second send returns false and the destructor does
    // nothing. The local pointer is declared before the lock, so the mutex is released before the
    // state can be freed.
    auto state = std::move(state_);
    std::lock_guard lock(state->mutex);
    state->sender_done = true;
    if (state->receiver_gone) {
      state->ready.notify_all();
      return false;
    }
    state->value.emplace(std::move(value));
    state->ready.notify_all();
    return true;
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> channel();

  explicit Sender(std::shared_ptr<detail::State<T>> state) : state_(std::move(state)) {}

  void finish() {
    // Null after a send or a move, which keeps a sent value from being followed by a second
    // finish.
    if (!state_) return;
    auto state = std::move(state_);
    std::lock_guard lock(state->mutex);
    state->sender_done = true;
    state->ready.notify_all();
  }

  std::shared_ptr<detail::State<T>> state_;
};

template <class T>
class Receiver {
 public:
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      finish();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { finish(); }

  // Waits until a value comes, the sender goes away or `clock` reaches `deadline`.
  RecvResult<T> recv_until(MonotonicClock& clock, MonotonicTime deadline) {
    if (!state_) return Disconnected{};
    std::unique_lock lock(state_->mutex);
    // The returned flag is not needed: the lock is held again here, so the state itself tells the
    // outcome.
    clock.wait_until(lock, state_->ready, deadline,
                     [&] { return state_->value.has_value() || state_->sender_done; });
    // Looked at before sender_done, because a send sets both and the value must win.
    if (state_->value) {
      T value = std::move(*state_->value);
      // A moved-from optional still counts as full; without the reset a second receive would hand
      // out an empty shell instead of a disconnect.
      state_->value.reset();
      return RecvResult<T>(std::move(value));
    }
    if (state_->sender_done) return Disconnected{};
    // state_ is kept, so the caller may wait again after a timeout.
    return Timeout{};
  }

  template <class Rep, class Period>
  RecvResult<T> recv_for(MonotonicClock& clock, std::chrono::duration<Rep, Period> timeout) {
    // The timeout becomes a fixed deadline once, so early wakes do not lengthen the wait.
    return recv_until(clock, deadline_after(clock, timeout));
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> channel();

  explicit Receiver(std::shared_ptr<detail::State<T>> state) : state_(std::move(state)) {}

  void finish() {
    if (!state_) return;
    auto state = std::move(state_);
    std::lock_guard lock(state->mutex);
    state->receiver_gone = true;
    // An unread value is destroyed here, with the mutex held, rather than when the sender lets go.
    // No notify is needed, since senders never wait.
    state->value.reset();
  }

  std::shared_ptr<detail::State<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> channel() {
  // Each end gets its own reference to one state, so either may be destroyed first.
  auto state = std::make_shared<detail::State<T>>();
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace qm::oneshot
