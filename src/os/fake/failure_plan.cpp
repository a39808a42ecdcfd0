/*
 * Holds the failures and actions planned under an operation's name until take() asks for that
 * name. An action runs first, then a queued failure is used up, and a standing failure answers
 * once the queue is empty. One mutex guards the three maps, so plans can be made while other
 * threads call take().
 */
#include "os/fake/failure_plan.hpp"

namespace qm::os::fake {

void FailurePlan::fail_next(std::string operation, std::string text) {
  std::lock_guard lock(mutex_);
  next_[std::move(operation)].push_back(std::move(text));
}

void FailurePlan::fail_always(std::string operation, std::string text) {
  std::lock_guard lock(mutex_);
  always_[std::move(operation)] = std::move(text);
}

void FailurePlan::before_next(std::string operation, std::function<void()> action) {
  std::lock_guard lock(mutex_);
  before_[std::move(operation)].push_back(std::move(action));
}

void FailurePlan::clear(std::string_view operation) {
  std::lock_guard lock(mutex_);
  if (auto it = before_.find(operation); it != before_.end()) before_.erase(it);
  if (auto it = next_.find(operation); it != next_.end()) next_.erase(it);
  if (auto it = always_.find(operation); it != always_.end()) always_.erase(it);
}

void FailurePlan::clear_all() {
  std::lock_guard lock(mutex_);
  next_.clear();
  always_.clear();
  before_.clear();
}

std::optional<Error> FailurePlan::take(std::string_view operation) {
  std::function<void()> action;
  {
    std::lock_guard lock(mutex_);
    if (auto it = before_.find(operation); it != before_.end() && !it->second.empty()) {
      action = std::move(it->second.front());
      it->second.pop_front();
      if (it->second.empty()) before_.erase(it);
    }
  }
  // Outside the lock: the action may itself call operations of the fake.
  if (action) action();
  // Looked up only now, so a failure the action has just planned hits this same call. With
  // fail_always "a" and one fail_next "b" under one name, the first take gives b and the later
  // ones a.
  std::lock_guard lock(mutex_);
  if (auto it = next_.find(operation); it != next_.end() && !it->second.empty()) {
    Error error{std::move(it->second.front())};
    it->second.pop_front();
    if (it->second.empty()) next_.erase(it);
    return error;
  }
  if (auto it = always_.find(operation); it != always_.end()) return Error{it->second};
  return std::nullopt;
}

}  // namespace qm::os::fake
