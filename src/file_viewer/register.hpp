// The file viewer's one entry: its managed FileState, its three commands, its
// exit hook, its setup step and its listener to window main's page loads.
#pragma once

#include "framework/registry.hpp"

namespace qm::file_viewer {

void register_subsystem(fw::Registry& registry);

}  // namespace qm::file_viewer
