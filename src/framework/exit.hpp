// Exit hooks: what a subsystem must finish before the program ends (a
// recording to stop, a dialog to close, private copies to remove).
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace qm::fw {

class AppHandle;

// Tells the exit sequence that a hook has finished. Callable from any thread;
// only the first call counts.
using ExitDone = std::function<void()>;

struct ExitHook {
  std::string name;
  // How long the exit waits for done() at most; past it the exit goes on.
  std::chrono::milliseconds bound{0};
  // Runs on the main thread once the exit has begun, after the ExitRequested
  // run event and before any window closes; hooks run one after the other in
  // the order they were added. A hook that calls done() before it returns
  // does not defer the exit.
  std::function<void(AppHandle& app, ExitDone done)> run;
};

}  // namespace qm::fw
