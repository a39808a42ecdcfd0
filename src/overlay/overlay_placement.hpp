// Where window `tarn-overlay` goes: over the pill the main page reserved for
// it while window `main` is in front, else as the compact bar on the monitor
// under the cursor; hidden when neither gives a rectangle.
#pragma once

#include <optional>

#include "common/result.hpp"
#include "framework/app.hpp"

namespace qm::overlay {

// Places or hides window `tarn-overlay` from what the main page last
// reported: true when placed (the caller shows it), false when hidden or
// left alone, an error when a window operation failed.
Result<bool> relayout_from_presentation(fw::AppHandle& app);

// The window's current monitor; none when the platform reports none or fails.
std::optional<fw::Monitor> main_window_monitor(const fw::Window& window);

// For window `tarn-overlay`: every start and finish of its page load places it again.
fw::PageLoadHandler overlay_page_load_handler(fw::AppHandle& app);

}  // namespace qm::overlay
