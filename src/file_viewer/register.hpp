// The file viewer's one entry: its managed FileState and its three commands.
#pragma once

#include "framework/registry.hpp"

namespace qm::file_viewer {

void register_subsystem(fw::Registry& registry);

}  // namespace qm::file_viewer
