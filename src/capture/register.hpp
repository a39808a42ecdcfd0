// Meeting capture's entry: its managed state at setup, and the exit request
// and exit hook that end a running recording.
#pragma once

#include "framework/registry.hpp"

namespace qm::capture {

void register_subsystem(fw::Registry& registry);

}  // namespace qm::capture
