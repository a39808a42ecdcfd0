// The web engine's renderer, chosen before the engine starts.
#pragma once

#include <filesystem>

#include "os/environment.hpp"
#include "os/os.hpp"

namespace qm::fw::gtk_backend {

inline constexpr const char* dmabuf_renderer_switch = "WEBKIT_DISABLE_DMABUF_RENDERER";
// Present while NVIDIA's proprietary driver runs.
inline const std::filesystem::path nvidia_driver_marker = "/proc/driver/nvidia/version";

// The engine's DMA-BUF renderer draws blank windows on NVIDIA's proprietary
// driver: there it is turned off, unless the user set the switch either way.
// Before any other thread starts (it may change the environment).
void choose_web_renderer(os::Environment& environment, os::Os& os,
                         const std::filesystem::path& driver_marker = nvidia_driver_marker);

}  // namespace qm::fw::gtk_backend
