// Builds the compiled-in context on a thread with an 8 MiB stack.
#pragma once

#include <functional>

#include "framework/app.hpp"

namespace qm::shell {

// Waits for `build`; when it fails, prints one line and ends the process with 101.
fw::Context build_context_thread(std::function<fw::Context()> build);

}  // namespace qm::shell
