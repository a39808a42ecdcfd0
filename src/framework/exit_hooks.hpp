// The exit hooks, run one after another on the main thread while the loop goes
// on; a hook that defers holds the exit until it is done or its bound passes.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/deadline.hpp"
#include "framework/exit.hpp"

namespace qm::fw {

class ExitHookRunner {
 public:
  // `wake` runs on whichever thread a deferring hook calls done() from; it
  // must only queue a call of step() on the main thread, never make it.
  ExitHookRunner(std::vector<ExitHook> hooks, os::Clock& clock, std::function<void()> wake);

  // Main thread. Moves past the hook that deferred once it is done or its bound
  // has passed (said on stderr), then starts the next hooks until one defers.
  // True once every hook is through.
  bool step(AppHandle& app);
  // Main thread: what is left of the deferring hook's bound on the OS clock;
  // nullopt when no hook defers.
  std::optional<os::Duration> remaining() const;

 private:
  struct Progress;  // shared with the done() of one hook

  std::vector<ExitHook> hooks_;
  os::Clock& clock_;
  std::function<void()> wake_;
  std::size_t next_ = 0;
  // The hook that defers, while it does.
  std::shared_ptr<Progress> deferring_;
  std::optional<Deadline> deadline_;
};

}  // namespace qm::fw
