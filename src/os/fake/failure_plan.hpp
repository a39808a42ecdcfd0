// Failures a test arranges for named operations of a fake.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace qm::os::fake {

class FailurePlan {
 public:
  // The next call of `operation` fails with `text`; several queue up in order.
  void fail_next(std::string operation, std::string text);
  // Every call of `operation` fails with `text` until cleared.
  void fail_always(std::string operation, std::string text);
  // Runs `action` at the next call of `operation`, before the call goes ahead
  // (or fails as planned): something that happens meanwhile.
  void before_next(std::string operation, std::function<void()> action);
  void clear(std::string_view operation);
  void clear_all();

  // Runs the call's before_next action, then gives the failure for this call,
  // consuming a fail_next; nullopt: the call goes ahead.
  std::optional<Error> take(std::string_view operation);

 private:
  std::mutex mutex_;  // leaf lock
  std::map<std::string, std::deque<std::string>, std::less<>> next_;
  std::map<std::string, std::string, std::less<>> always_;
  std::map<std::string, std::deque<std::function<void()>>, std::less<>> before_;
};

}  // namespace qm::os::fake
