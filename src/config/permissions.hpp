// The access table compiled into the program: the rows the subsystems register
// with their commands, and the framework service commands that the main
// window's local pages may call.
#pragma once

#include <string>
#include <vector>

#include "framework/access.hpp"
#include "framework/registry.hpp"

namespace qm::config {

// An access row for the local pages of `window`.
fw::AccessEntry local_page(const char* window);
// An access row for the https pages of `host` in `window`.
fw::AccessEntry remote_page(const char* window, const std::string& host);

// Each command's registered rows, in their order, and the 151 service commands.
fw::AccessTable resolved_access_table(const std::vector<fw::Command>& commands);

}  // namespace qm::config
