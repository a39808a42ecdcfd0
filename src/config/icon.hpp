#pragma once

#include "framework/app.hpp"

namespace qm::config {

// The 32x32 RGBA image that the program's windows and tray use.
fw::Icon default_window_icon();

}  // namespace qm::config
