// The headless backend's webview: the committed URL and the evaluations that
// wait for the test's answer, in issue order. No locking; the window guards it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "framework/window.hpp"

namespace qm::fw::headless {

struct PendingEvaluation {
  std::uint64_t id = 0;
  std::string script;
};

class FakeWebView {
 public:
  explicit FakeWebView(const WebviewUrl& first_page);

  const std::string& url() const { return url_; }
  void commit(std::string url) { url_ = std::move(url); }

  void queue(std::string script, EvalCallback callback);
  std::vector<PendingEvaluation> pending() const;
  // Removes the first evaluation that `match` (index in issue order, id) picks;
  // nullopt: none. The callback may be empty (a plain eval).
  std::optional<EvalCallback> take(const std::function<bool(std::size_t, std::uint64_t)>& match);
  // Everything still waiting, for the caller to destroy outside its lock.
  std::vector<EvalCallback> drop_all();

 private:
  struct Evaluation {
    std::uint64_t id = 0;
    std::string script;
    EvalCallback callback;
  };
  std::string url_;
  std::vector<Evaluation> evaluations_;
  std::uint64_t next_id_ = 1;
};

}  // namespace qm::fw::headless
