// Window `main` as the program creates it at start, with its fixed properties.
#pragma once

#include <string>
#include <vector>

#include "framework/window.hpp"

namespace qm::shell {

fw::WindowConfig main_window_config(std::vector<std::string> initialization_scripts);

}  // namespace qm::shell
