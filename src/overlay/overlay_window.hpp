// Window `tarn-overlay` as setup's overlay step builds it.
#pragma once

#include "framework/window.hpp"

namespace qm::overlay {

fw::WindowConfig overlay_window_config();

}  // namespace qm::overlay
