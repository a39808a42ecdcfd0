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

}  // namespace qm::file_viewer
