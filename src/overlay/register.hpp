// The overlay's entries: its commands, exit hook, setup step and exit request.
#pragma once

#include "common/result.hpp"
#include "framework/registry.hpp"

namespace qm::overlay {

void register_subsystem(fw::Registry& registry);

// Setup's overlay step, in order: the managed overlay State (when none is
// managed yet; otherwise nothing is done), window `tarn-overlay` built from
// `window` (placed again at each of its page loads), and the presentation thread. A window that cannot be built ends
// the step with its error, the State staying registered.
Result<void> set_up_overlay(fw::AppHandle& app, fw::WindowConfig window);

}  // namespace qm::overlay
