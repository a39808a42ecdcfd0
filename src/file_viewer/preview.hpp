// Presenting a prepared copy with the desktop's default application, and the
// watcher that ends a preview the page forgets.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "file_viewer/file_state.hpp"
#include "file_viewer/results.hpp"
#include "framework/services.hpp"
#include "os/os.hpp"

namespace qm::file_viewer {

inline constexpr std::chrono::milliseconds watcher_pass{500};
inline constexpr std::chrono::seconds preview_lifetime{3600};

// By the text after the last '.', ASCII letters lower-cased; a name whose only
// '.' comes first has no extension.
bool is_previewable_name(std::string_view name);

// Opens `file` (the request's prepared copy) and starts its watcher. The caller
// releases the operation when this fails.
Result<FileViewerResult> present_preview(fw::Opener* opener, const std::shared_ptr<os::Os>& os,
                                         const std::shared_ptr<FileState>& state, const std::string& request_id,
                                         const std::filesystem::path& file);

// A pass every 500 ms on the OS layer's clock: ends when the preview is
// neither current nor kept aside for a page that went away (or the lock is
// poisoned), and ends the preview once it has been shown for an hour.
void watch_preview_process(const std::shared_ptr<os::Os>& os, const std::shared_ptr<FileState>& state,
                           const std::string& request_id) noexcept;

// Ends the preview with this id, current or kept aside, removing its copy
// under the lock. A current download of the id is left alone.
void end_preview(FileState& state, const std::string& request_id) noexcept;

}  // namespace qm::file_viewer
