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

bool is_uuid_text(std::string_view text);

}  // namespace qm::file_viewer
