// What the subsystems do at the program's turning points: their steps of the
// setup, of an exit request, and their listeners to window main's page events.
// The shell fixes the order of the stages; within a stage, steps run in the
// order their subsystems registered them.
#pragma once

#include <functional>
#include <vector>

#include "common/result.hpp"
#include "framework/app.hpp"
#include "framework/window.hpp"

namespace qm::fw {

enum class SetupStage {
  // Before any window exists, so before any page can ask for anything.
  BeforeWindows,
  // Window main is shown: the managed values the commands of every window use.
  ManagedState,
  // The windows beside main, each with what it needs.
  OtherWindows,
};

enum class ExitStage {
  // Work that must not outlive the program is told to end.
  EndWork,
  // The windows take back their own frames, before the shell saves them.
  RestoreWindows,
};

struct SetupStep {
  SetupStage stage;
  // An error ends the setup with it.
  std::function<Result<void>(AppHandle& app)> run;
};

struct ExitStep {
  ExitStage stage;
  // Runs on the main thread and cannot stop the exit.
  std::function<void(AppHandle& app)> run;
};

// Made when window main is created, with the application it belongs to.
using MainPageListener = std::function<PageLoadHandler(AppHandle& app)>;

class Lifecycle {
 public:
  void add_setup_step(SetupStep step);
  void add_exit_step(ExitStep step);
  void add_main_page_listener(MainPageListener listener);

  // The stage's steps in order; the first error ends the stage with it.
  Result<void> run_setup_stage(SetupStage stage, AppHandle& app) const;
  void run_exit_stage(ExitStage stage, AppHandle& app) const;
  std::vector<PageLoadHandler> main_page_listeners(AppHandle& app) const;

 private:
  std::vector<SetupStep> setup_;
  std::vector<ExitStep> exit_;
  std::vector<MainPageListener> main_page_;
};

}  // namespace qm::fw
