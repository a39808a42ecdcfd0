// The private copy every request starts with: decoded into a folder of its own
// under the preview root, owner-only.
#pragma once

#include <filesystem>
#include <string>

#include "common/result.hpp"
#include "file_viewer/file_state.hpp"
#include "os/os.hpp"

namespace qm::file_viewer {

inline constexpr const char* preview_folder_name = "file-previews";
inline constexpr std::uint32_t private_folder_mode = 0700;
inline constexpr std::uint32_t private_file_mode = 0600;

// <local app-data>/<identifier>/file-previews; nothing is created.
Result<std::filesystem::path> preview_root(os::Os& os, const std::string& identifier);

// Decodes `base64` (dropped once decoded) and writes it as <root>/<request id>/<name>,
// the request folder new. Records the folder in the current operation when the
// request still owns it and returns the file's path; otherwise the error text
// for the page, with the new folder removed (left in place only when the lock
// is poisoned). `name` must have passed the payload rules. Blocking: run it on
// a worker.
Result<std::filesystem::path> prepare_native_file(os::Os& os, std::string base64, const std::string& request_id,
                                                  const std::string& name, FileState& state,
                                                  const std::filesystem::path& root);

}  // namespace qm::file_viewer
