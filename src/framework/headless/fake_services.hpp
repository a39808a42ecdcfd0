// Fake desktop services for tests: an opener that records what it was asked to
// open, a Save dialog that answers what the test queues, and a URL-scheme
// registration that records the schemes.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "os/fake/failure_plan.hpp"
#include "framework/services.hpp"
#include "framework/url_scheme.hpp"

namespace qm::fw::headless {

class FakeOpener final : public Opener {
 public:
  struct Call {
    std::filesystem::path path;
    bool launched = false;
  };

  struct UrlCall {
    std::string url;
    bool launched = false;
  };

  // Succeeds unless a failure is arranged.
  Result<void> open_path(const std::filesystem::path& path) override;
  // As the real one, refuses all but http and https; otherwise as open_path,
  // whose arranged failures it shares.
  Result<void> open_url(const std::string& url) override;

  // The next open fails with `text`; several queue up in order.
  void fail_next(std::string text) { failures_.fail_next("open_path", std::move(text)); }
  void fail_always(std::string text) { failures_.fail_always("open_path", std::move(text)); }
  void clear_failures() { failures_.clear_all(); }
  // Every call so far, in order.
  std::vector<Call> calls() const;
  std::vector<UrlCall> url_calls() const;

 private:
  os::fake::FailurePlan failures_;
  mutable std::mutex mutex_;  // leaf lock
  std::vector<Call> calls_;
  std::vector<UrlCall> url_calls_;
};

class FakeUrlScheme final : public UrlScheme {
 public:
  // Succeeds unless a failure is arranged ("register_scheme").
  Result<void> register_scheme(const std::string& scheme) override;

  void fail_next(std::string text) { failures_.fail_next("register_scheme", std::move(text)); }
  // Every scheme asked for so far, in order, failed ones included.
  std::vector<std::string> registered() const;

 private:
  os::fake::FailurePlan failures_;
  mutable std::mutex mutex_;  // leaf lock
  std::vector<std::string> registered_;
};

class FakeSaveDialog final : public SaveDialog {
 public:
  struct Ask {
    std::string parent_label;  // empty without a parent
    std::string title;
    std::string suggested_name;
  };

  // An ask takes the first queued answer. With none queued it waits for one,
  // up to `wait_bound` of real time, and then fails as a dialog that closed
  // without an answer.
  explicit FakeSaveDialog(std::chrono::milliseconds wait_bound = std::chrono::seconds(20))
      : wait_bound_(wait_bound) {}

  Result<std::optional<SaveDestination>> ask_save_path(const std::shared_ptr<Window>& parent,
                                                       const std::string& title,
                                                       const std::string& suggested_name) override;

  void answer_path(const std::filesystem::path& path);
  void answer_url(std::string url);
  void dismiss();
  void close_without_answer();
  // The exit has begun: waiting asks answer as dismissed, and so does every
  // later one, at once.
  void close_for_exit();

  std::vector<Ask> asks() const;
  // Asks waiting for an answer right now.
  std::size_t waiting() const;

 private:
  using Answer = Result<std::optional<SaveDestination>>;
  void queue(Answer answer);

  const std::chrono::milliseconds wait_bound_;
  mutable std::mutex mutex_;  // leaf lock
  std::condition_variable queued_;
  std::deque<Answer> answers_;
  std::vector<Ask> asks_;
  std::size_t waiting_ = 0;
  bool closed_for_exit_ = false;
};

}  // namespace qm::fw::headless
