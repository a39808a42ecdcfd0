/*
 * Records each request under the service's mutex and then answers with what the test arranged. The
 * opener and the scheme registration answer at once from their failure plans. The Save dialog
 * blocks the asking thread on a condition variable until another thread queues an answer, the exit
 * begins or the time bound passes.
 */
#include "framework/headless/fake_services.hpp"

#include "framework/window.hpp"

namespace qm::fw::headless {

Result<void> FakeOpener::open_path(const std::filesystem::path& path) {
  auto failure = failures_.take("open_path");
  {
    std::lock_guard lock(mutex_);
    calls_.push_back({path, !failure});
  }
  if (failure) return *failure;
  return {};
}

std::vector<FakeOpener::Call> FakeOpener::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

Result<void> FakeOpener::open_url(const std::string& url) {
  if (!opens_in_browser(url)) {
    // A refused URL is recorded as not launched and uses up no arranged failure.
    std::lock_guard lock(mutex_);
    url_calls_.push_back({url, false});
    return make_error("Only web pages open in the browser.");
  }
  auto failure = failures_.take("open_path");
  {
    std::lock_guard lock(mutex_);
    url_calls_.push_back({url, !failure});
  }
  if (failure) return *failure;
  return {};
}

std::vector<FakeOpener::UrlCall> FakeOpener::url_calls() const {
  std::lock_guard lock(mutex_);
  return url_calls_;
}

Result<void> FakeUrlScheme::register_scheme(const std::string& scheme) {
  auto failure = failures_.take("register_scheme");
  {
    std::lock_guard lock(mutex_);
    registered_.push_back(scheme);
  }
  if (failure) return *failure;
  return {};
}

std::vector<std::string> FakeUrlScheme::registered() const {
  std::lock_guard lock(mutex_);
  return registered_;
}

Result<std::optional<SaveDestination>> FakeSaveDialog::ask_save_path(const std::shared_ptr<Window>& parent,
                                                                     const std::string& title,
                                                                     const std::string& suggested_name) {
  std::unique_lock lock(mutex_);
  asks_.push_back({parent ? parent->label() : std::string(), title, suggested_name});
  // Raised under the same lock that the wait releases, so a test that sees waiting() at 1 also
  // finds the ask in asks().
  ++waiting_;
  // An answer queued beforehand satisfies the condition without any wait.
  const bool answered = queued_.wait_for(lock, wait_bound_, [&] { return !answers_.empty() || closed_for_exit_; });
  --waiting_;
  // Tested before the answers and the timeout, so during the exit even an ask with a queued answer
  // returns as dismissed.
  if (closed_for_exit_) return std::optional<SaveDestination>();
  if (!answered) return make_error("The Save dialog closed without an answer.");
  Answer answer = std::move(answers_.front());
  answers_.pop_front();
  return answer;
}

void FakeSaveDialog::queue(Answer answer) {
  {
    std::lock_guard lock(mutex_);
    answers_.push_back(std::move(answer));
  }
  // With several asks waiting, all wake, one takes the answer and the rest find the queue empty
  // and wait on.
  queued_.notify_all();
}

void FakeSaveDialog::answer_path(const std::filesystem::path& path) {
  queue(std::optional<SaveDestination>(SaveDestination{SaveDestination::Kind::Path, path.string()}));
}

void FakeSaveDialog::answer_url(std::string url) {
  queue(std::optional<SaveDestination>(SaveDestination{SaveDestination::Kind::Url, std::move(url)}));
}

// A dismissal is a success holding no destination, while close_without_answer queues an error.
void FakeSaveDialog::dismiss() { queue(std::optional<SaveDestination>()); }

void FakeSaveDialog::close_without_answer() { queue(make_error("The Save dialog closed without an answer.")); }

void FakeSaveDialog::close_for_exit() {
  {
    std::lock_guard lock(mutex_);
    closed_for_exit_ = true;
  }
  queued_.notify_all();
}

std::vector<FakeSaveDialog::Ask> FakeSaveDialog::asks() const {
  std::lock_guard lock(mutex_);
  return asks_;
}

std::size_t FakeSaveDialog::waiting() const {
  std::lock_guard lock(mutex_);
  return waiting_;
}

}  // namespace qm::fw::headless
