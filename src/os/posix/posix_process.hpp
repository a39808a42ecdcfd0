// Child processes of the OS layer on POSIX systems.
#pragma once

#include "os/process.hpp"

namespace qm::os::posix {

Result<StartedProcess> start_process(const ProcessLaunch& launch);

}  // namespace qm::os::posix
