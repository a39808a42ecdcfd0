// Files the page's recording requests of one read with meeting capture.
#pragma once

#include "common/json.hpp"
#include "framework/app.hpp"

namespace qm::overlay {

// Main thread; `value` is the page's whole read.
void file_capture_requests(fw::AppHandle& app, fw::Window& main, const json::Value& value);

}  // namespace qm::overlay
