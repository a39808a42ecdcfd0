/*
 * Keeps the registered steps and runs those of one stage on request. Each run scans the whole
 * list, so the caller's order of calls decides the order of the stages.
 */
#include "framework/lifecycle.hpp"

namespace qm::fw {

void Lifecycle::add_setup_step(SetupStep step) { setup_.push_back(std::move(step)); }

void Lifecycle::add_exit_step(ExitStep step) { exit_.push_back(std::move(step)); }

void Lifecycle::add_main_page_listener(MainPageListener listener) { main_page_.push_back(std::move(listener)); }

Result<void> Lifecycle::run_setup_stage(SetupStage stage, AppHandle& app) const {
  for (const auto& step : setup_) {
    if (step.stage != stage) continue;
    // Later steps of the stage do not run, and earlier ones are not undone.
    if (auto done = step.run(app); !done) return done;
  }
  return {};
}

void Lifecycle::run_exit_stage(ExitStage stage, AppHandle& app) const {
  for (const auto& step : exit_) {
    if (step.stage == stage) step.run(app);
  }
}

std::vector<PageLoadHandler> Lifecycle::main_page_listeners(AppHandle& app) const {
  std::vector<PageLoadHandler> listeners;
  for (const auto& make : main_page_) listeners.push_back(make(app));
  return listeners;
}

}  // namespace qm::fw
