// Meeting capture's entry: the exit hook that ends a running recording.
#pragma once

#include "framework/registry.hpp"

namespace qm::capture {

void register_subsystem(fw::Registry& registry);

}  // namespace qm::capture
