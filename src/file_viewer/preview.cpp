#include "file_viewer/preview.hpp"

#include <algorithm>
#include <array>
#include <system_error>
#include <thread>

#include "file_viewer/messages.hpp"

namespace qm::file_viewer {
namespace {

constexpr std::array<std::string_view, 22> previewable = {
    "pdf", "doc", "docx", "xls",  "xlsx", "csv",  "ppt", "pptx", "txt", "md",  "json",
    "png", "jpg", "jpeg", "webp", "gif",  "avif", "mp4", "mov",  "mp3", "wav", "zip",
};

}  // namespace

bool is_previewable_name(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  std::string extension(name.substr(dot + 1));
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return std::find(previewable.begin(), previewable.end(), extension) != previewable.end();
}

Result<FileViewerResult> present_preview(fw::Opener* opener, const std::shared_ptr<os::Os>& os,
                                         const std::shared_ptr<FileState>& state, const std::string& request_id,
                                         const std::filesystem::path& file) {
  if (!is_previewable_name(file.filename().string())) return make_error(messages::no_preview);
  if (opener == nullptr || !opener->open_path(file)) return make_error(messages::no_preview);
  {
    auto guard = state->data.lock();
    if (!guard) return make_error(messages::viewer_unavailable);
    if (!guard.value()->owned_by(request_id)) return make_error(messages::owner_changed);
    guard.value()->current_operation->mark_presented();
  }
  try {
    std::thread([os, state, request_id] { watch_preview_process(os, state, request_id); }).detach();
  } catch (const std::system_error&) {
    // Without its watcher a forgotten preview would block the viewer for the rest of the run.
    return make_error(messages::not_prepared);
  }
  return FileViewerResult{request_id, FileStatus::Presented};
}

void watch_preview_process(const std::shared_ptr<os::Os>& os, const std::shared_ptr<FileState>& state,
                           const std::string& request_id) noexcept {
  try {
    os::Clock& clock = os->clock();
    const os::MonotonicTime presented = clock.monotonic_now();
    for (;;) {
      clock.sleep_for(watcher_pass);
      {
        auto guard = state->data.lock();
        if (!guard) return;
        const auto& data = *guard.value();
        const auto& current = data.current_operation;
        // Retired, or released and followed by another request: not ours any more.
        const bool current_ours = current && current->request_id() == request_id;
        if (!current_ours && !data.kept_previews.contains(request_id)) return;
      }
      if (clock.monotonic_now() - presented >= preview_lifetime) break;
    }
    end_preview(*state, request_id);
  } catch (...) {
    // A detached thread lets nothing escape; the page's retire still releases the preview.
  }
}

void end_preview(FileState& state, const std::string& request_id) noexcept {
  try {
    auto guard = state.data.lock();
    if (!guard) return;
    auto& data = *guard.value();
    // Destroyed here, while the lock is held: the folder goes with it.
    auto& current = data.current_operation;
    if (current && current->request_id() == request_id && current->action() == "preview") current.reset();
    data.kept_previews.erase(request_id);
  } catch (...) {
    // A lock that cannot be taken leaves nothing to end.
  }
}

}  // namespace qm::file_viewer
