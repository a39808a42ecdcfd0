// The overlay's one entry. This build has no overlay yet: its two commands are
// registered with their access rows and answer that they are not available.
#pragma once

#include "framework/registry.hpp"

namespace qm::overlay {

void register_subsystem(fw::Registry& registry);

}  // namespace qm::overlay
