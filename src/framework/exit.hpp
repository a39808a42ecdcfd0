// Exit hooks: what a subsystem must finish before the program ends (a
// recording to stop, a dialog to close, private copies to remove).
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace qm::fw {

class AppHandle;

// Tells the exit sequence that a hook has finished. Callable from any thread,
// also after the application is gone; only the first call counts, and none
// after the hook was cut.
using ExitDone = std::function<void()>;

struct ExitHook {
  std::string name;
  // How long the exit waits for done() at most, on the OS layer's clock; past
  // it the exit goes on and says so on stderr.
  std::chrono::milliseconds bound{0};
  // Runs on the main thread once the exit has begun, after the ExitRequested
  // run event and before any window closes; hooks run one after the other in
  // the order they were added. A hook that calls done() before it returns
  // does not defer the exit, nor does one that throws. While a hook defers the
  // loop goes on: posted closures and page replies still run.
  std::function<void(AppHandle& app, ExitDone done)> run;
};

}  // namespace qm::fw
