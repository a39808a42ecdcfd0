// The file viewer's own folders, reached without following links. A link
// where one of them should be is never followed, descended into or removed:
// the step is refused, the link and its target stay as they are, and one line
// on stderr names it.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "common/result.hpp"
#include "os/os.hpp"

namespace qm::file_viewer {

// Opens the preview root <local app-data>/<identifier>/file-previews, the
// application's folder and the root made first when `create` is set (the
// folders above them are the user's and are made as needed). Refused when
// either of ours is a link; nothing is created inside.
Result<std::unique_ptr<os::Directory>> open_preview_root(os::Os& os, const std::filesystem::path& root, bool create);

// Removes the request folder `name` inside the open root; what cannot go
// (a link planted in it, a file still open elsewhere) stays and is reported.
void remove_request_folder(os::Directory& root, const std::string& name) noexcept;

// One line on stderr for a step that left something on disk.
void report_left(const Error& error) noexcept;

}  // namespace qm::file_viewer
