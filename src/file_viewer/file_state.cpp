#include "file_viewer/file_state.hpp"

#include <utility>

#include "file_viewer/private_folders.hpp"

namespace qm::file_viewer {

FileOperation::~FileOperation() { remove_dir(); }

FileOperation::FileOperation(FileOperation&& other) noexcept
    : request_id_(std::move(other.request_id_)),
      action_(std::move(other.action_)),
      request_dir_(std::exchange(other.request_dir_, std::nullopt)),
      root_(std::move(other.root_)),
      presented_(other.presented_) {}

FileOperation& FileOperation::operator=(FileOperation&& other) noexcept {
  if (this != &other) {
    remove_dir();
    request_id_ = std::move(other.request_id_);
    action_ = std::move(other.action_);
    request_dir_ = std::exchange(other.request_dir_, std::nullopt);
    root_ = std::move(other.root_);
    presented_ = other.presented_;
  }
  return *this;
}

void FileOperation::remove_dir() noexcept {
  if (request_dir_ && root_) remove_request_folder(*root_, request_dir_->filename().string());
  request_dir_.reset();
  root_.reset();
}

bool FileStateData::owned_by(const std::string& request_id) const {
  return !retired_ids.contains(request_id) && current_operation && current_operation->request_id() == request_id;
}

bool is_file_owner(FileState& state, const std::string& request_id) {
  auto guard = state.data.lock();
  return guard && (*guard.value()).owned_by(request_id);
}

void release_file_operation(FileState& state, const std::string& request_id) noexcept {
  try {
    auto guard = state.data.lock();
    if (!guard) return;
    auto& current = guard.value()->current_operation;
    // Destroyed here, while the lock is held: its folder goes with it.
    if (current && current->request_id() == request_id) current.reset();
  } catch (...) {
    // A lock that cannot be taken leaves nothing to release.
  }
}

void main_document_committed(FileState& state) noexcept {
  state.main_document.fetch_add(1);
  try {
    auto guard = state.data.lock();
    if (!guard) return;
    auto& data = *guard.value();
    auto& current = data.current_operation;
    if (!current) return;
    // A presented preview's copy may be open in its application; its watcher
    // ends it within the hour. Anything earlier ends here, and its later steps
    // find the request gone.
    if (current->presented()) data.kept_previews.insert_or_assign(current->request_id(), std::move(*current));
    current.reset();
  } catch (...) {
    // Only allocation can throw here; the operation then stays current.
  }
}

void remove_request_folders(os::Os& os, const std::filesystem::path& root) noexcept {
  try {
    auto opened = open_preview_root(os, root, false);
    if (!opened) return;  // none yet, or a link, which was reported
    auto names = opened.value()->list();
    if (!names) return report_left(names.error());
    for (const auto& name : names.value()) remove_request_folder(*opened.value(), name);
  } catch (...) {
    // Whatever cannot be listed or removed stays; the next start tries again.
  }
}

}  // namespace qm::file_viewer
