// The real framework backend on Linux: GTK 3 and WebKitGTK 4.1 on X11.
#pragma once

#include <memory>

#include "framework/app.hpp"
#include "os/os.hpp"

namespace qm::fw {

// The thread that builds and runs the application is its main thread.
std::unique_ptr<Platform> make_gtk_platform(std::shared_ptr<os::Os> os);

}  // namespace qm::fw
