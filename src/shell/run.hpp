// The program's start: builder, context, event loop.
#pragma once

#include "framework/app.hpp"
#include "framework/lifecycle.hpp"

namespace qm::shell {

// Configures the builder in its fixed order, builds the compiled-in context on a
// thread with an 8 MiB stack, builds the application and runs its loop. Returns
// the exit code when the loop ends; a broken context ends the process with 101.
int run(fw::Platform& platform);

// On an exit request: the subsystems' exit steps, stage by stage, then the
// save of the windows' state.
void on_run_event(const fw::Lifecycle& lifecycle, fw::AppHandle& app, const fw::RunEvent& event);

}  // namespace qm::shell
