// The access table compiled into the program.
#pragma once

#include "framework/access.hpp"

namespace qm::config {

fw::AccessTable resolved_access_table();

}  // namespace qm::config
