// The native file viewer: the page hands over a file to preview with the
// desktop's default application or to save through the native Save dialog.
// These are the three command bodies the dispatcher calls, and the request-id
// rule that the recording-scope check shares.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.hpp"
#include "file_viewer/file_state.hpp"
#include "framework/app.hpp"

namespace qm::file_viewer {

// Main thread; takes no lock.
Result<nlohmann::json> status_command(const std::shared_ptr<fw::Window>& window);
// Main thread. Retires the id for the rest of the run and ends a current
// preview that carries it; a current download is left to notice on its own.
Result<nlohmann::json> retire_command(const std::shared_ptr<fw::Window>& window, FileState& state,
                                      const std::string& request_id);
// A task of the runtime: waits for the preparation and the Save dialog.
Result<nlohmann::json> perform_command(fw::AppHandle& app, const std::shared_ptr<fw::Window>& window,
                                       FileState& state, const nlohmann::json& payload);

// Removes the private copies an earlier run left behind (a crash, a kill).
// Call once at start, before any page can ask for a preview.
void remove_left_over_previews(fw::AppHandle& app);
// Ends every operation and removes the private copies it knows of; for the exit.
void remove_private_copies(fw::AppHandle& app);
// The exit hook that runs remove_private_copies; it does not defer the exit.
fw::ExitHook private_copies_exit_hook();
// For window `main`: each committed document releases the current operation
// (a presented preview's copy stays until retire, exit or the hour) and
// cancels a Save dialog the old document opened.
fw::PageLoadHandler main_page_load_handler(fw::AppHandle& app);

}  // namespace qm::file_viewer
