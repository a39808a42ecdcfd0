// Child processes of the OS layer on Windows.
#pragma once

#include "os/process.hpp"

namespace qm::os::win32 {

Result<StartedProcess> start_process(const ProcessLaunch& launch);

}  // namespace qm::os::win32
