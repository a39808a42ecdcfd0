// The tray icon: "Open Quillmar" and "Quit".
#pragma once

#include <string>

#include "common/result.hpp"
#include "framework/app.hpp"

namespace qm::shell {

fw::TrayConfig tray_config(const fw::Context& context);

// Main thread. "tray_open" brings window `main` forward; "tray_quit" asks for an exit with code 0.
void on_tray_menu_event(fw::AppHandle& app, const std::string& id);

// Setup's tray step. A desktop that shows no tray is said once on stderr and is no failure.
Result<void> add_tray_icon(fw::AppHandle& app);

}  // namespace qm::shell
