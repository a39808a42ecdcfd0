// The two windows the program creates at start, with their fixed properties.
#pragma once

#include <string>
#include <vector>

#include "framework/window.hpp"

namespace qm::shell {

fw::WindowConfig main_window_config(std::vector<std::string> initialization_scripts);
fw::WindowConfig overlay_window_config();

}  // namespace qm::shell
