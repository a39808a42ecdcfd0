/*
 * Runs the exit hooks in order, as a state machine that the main loop drives by calling step again
 * and again. A deferring hook leaves its Progress and Deadline behind, and the next step looks at
 * these before it starts another hook. Each done() shares only its hook's Progress and a copy of
 * the wake function, so it may outlive the runner.
 */
#include "framework/exit_hooks.hpp"

#include <atomic>
#include <cstdio>

#include "common/guarded.hpp"

namespace qm::fw {

struct ExitHookRunner::Progress {
  std::string name;
  long long bound_ms = 0;
  std::atomic<bool> done{false};
  // Set once the hook has returned without being done: only then does done() wake the loop.
  std::atomic<bool> waited_for{false};
};

ExitHookRunner::ExitHookRunner(std::vector<ExitHook> hooks, os::Clock& clock, std::function<void()> wake)
    : hooks_(std::move(hooks)), clock_(clock), wake_(std::move(wake)) {}

bool ExitHookRunner::step(AppHandle& app) {
  if (deferring_) {
    if (!deferring_->done && !deadline_->passed()) return false;
    if (!deferring_->done) {
      std::fprintf(stderr, "exit hook \"%s\" did not finish within %lld ms; the exit goes on\n",
                   deferring_->name.c_str(), deferring_->bound_ms);
    }
    deferring_.reset();
    deadline_.reset();
  }
  while (next_ < hooks_.size()) {
    ExitHook& hook = hooks_[next_++];
    auto progress = std::make_shared<Progress>();
    progress->name = hook.name;
    progress->bound_ms = hook.bound.count();
    // Taken before the hook runs, so time spent inside the hook counts towards its bound.
    Deadline deadline(clock_, hook.bound);
    ExitDone done = [progress, wake = wake_] {
      if (progress->done.exchange(true)) return;
      if (progress->waited_for && wake) wake();
    };
    bool returned = false;
    const std::string what = "exit hook \"" + hook.name + "\"";
    run_guarded(what.c_str(), [&] {
      if (hook.run) hook.run(app, done);
      returned = true;
    });
    // A hook that threw defers nothing; one that is done already neither.
    progress->waited_for = true;
    // done() sets its flag before it reads waited_for, and here the order is reversed. Whichever
    // thread comes second sees the other's flag, so no wake is lost; at worst one is superfluous.
    if (!returned || !hook.run || progress->done) continue;
    deferring_ = std::move(progress);
    deadline_ = deadline;
    return false;
  }
  return true;
}

std::optional<os::Duration> ExitHookRunner::remaining() const {
  if (!deadline_) return std::nullopt;
  return deadline_->remaining();
}

}  // namespace qm::fw
