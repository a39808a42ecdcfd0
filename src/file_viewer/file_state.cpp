#include "file_viewer/file_state.hpp"

#include <system_error>

namespace qm::file_viewer {

FileOperation::~FileOperation() { remove_dir(); }

FileOperation::FileOperation(FileOperation&& other) noexcept
    : request_id_(std::move(other.request_id_)),
      action_(std::move(other.action_)),
      request_dir_(std::exchange(other.request_dir_, std::nullopt)) {}

FileOperation& FileOperation::operator=(FileOperation&& other) noexcept {
  if (this != &other) {
    remove_dir();
    request_id_ = std::move(other.request_id_);
    action_ = std::move(other.action_);
    request_dir_ = std::exchange(other.request_dir_, std::nullopt);
  }
  return *this;
}

void FileOperation::remove_dir() noexcept {
  if (!request_dir_) return;
  std::error_code ignored;
  std::filesystem::remove_all(*request_dir_, ignored);
  request_dir_.reset();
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

}  // namespace qm::file_viewer
