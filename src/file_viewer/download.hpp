// Saving a prepared copy where the user chooses in the native Save dialog.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "common/result.hpp"
#include "file_viewer/file_state.hpp"
#include "file_viewer/results.hpp"
#include "framework/services.hpp"
#include "os/os.hpp"

namespace qm::file_viewer {

inline constexpr const char* save_dialog_title = "Download file";
// Permissions of a saved file before the umask: an ordinary user file.
inline constexpr std::uint32_t saved_file_mode = 0666;

// The local path a file URL names (host empty or "localhost", no query or
// fragment, percent-decoded); nullopt for any other URL.
std::optional<std::filesystem::path> local_path_of_file_url(const std::string& url);

// Asks where to save (blocking: run it on a worker), then copies `source` to a
// new file there under the state's lock. "cancelled" when the user dismissed
// the dialog, the request lost its ownership meanwhile, or `parent` no longer
// shows `document` on a trusted page. The file appears whole under its name
// or not at all, and never in place of anything that has the name, also
// when something reaches that name during the copy.
Result<FileViewerResult> save_native_file(fw::SaveDialog* dialog, const std::shared_ptr<fw::Window>& parent,
                                          std::uint64_t document, os::Os& os, FileState& state,
                                          const std::string& request_id, const std::string& name,
                                          const std::filesystem::path& source);

}  // namespace qm::file_viewer
