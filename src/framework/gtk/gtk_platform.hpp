// The real framework backend on Linux: GTK 3 and WebKitGTK 4.1 on X11.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "framework/app.hpp"
#include "os/os.hpp"

namespace qm::fw {

// The thread that builds and runs the application is its main thread.
// `argv`: the process's arguments, which a later launch hands to the running
// instance when the single-instance service is added. Call it before the
// program starts other threads: it may set the web engine's environment.
std::unique_ptr<Platform> make_gtk_platform(std::shared_ptr<os::Os> os, std::vector<std::string> argv = {});

}  // namespace qm::fw
