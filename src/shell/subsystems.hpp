// Every subsystem of the program, registered in one place and order.
#pragma once

#include "framework/registry.hpp"

namespace qm::shell {

// The file viewer, the overlay and the shell's own page modules.
void register_subsystems(fw::Registry& registry);

}  // namespace qm::shell
