// The file viewer's managed state: the one operation in progress and the
// request ids the page has retired.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "common/poisonable_mutex.hpp"

namespace qm::file_viewer {

// Destroying an operation removes its request folder, if it has one.
class FileOperation {
 public:
  FileOperation(std::string request_id, std::string action)
      : request_id_(std::move(request_id)), action_(std::move(action)) {}
  ~FileOperation();
  FileOperation(FileOperation&& other) noexcept;
  FileOperation& operator=(FileOperation&& other) noexcept;
  FileOperation(const FileOperation&) = delete;
  FileOperation& operator=(const FileOperation&) = delete;

  const std::string& request_id() const { return request_id_; }
  const std::string& action() const { return action_; }
  const std::optional<std::filesystem::path>& request_dir() const { return request_dir_; }
  void set_request_dir(std::filesystem::path dir) { request_dir_ = std::move(dir); }

 private:
  void remove_dir() noexcept;
  std::string request_id_;
  std::string action_;
  std::optional<std::filesystem::path> request_dir_;
};

struct FileStateData {
  std::optional<FileOperation> current_operation;
  std::set<std::string> retired_ids;  // never shrinks

  // The request is the current operation and its id is not retired.
  bool owned_by(const std::string& request_id) const;
};

// One per process, made with make_shared: workers and the preview watcher keep
// it alive with shared_from_this.
struct FileState : std::enable_shared_from_this<FileState> {
  PoisonableMutex<FileStateData> data;
};

// False also when the lock is poisoned.
bool is_file_owner(FileState& state, const std::string& request_id);
// Takes out and destroys the current operation when it carries `request_id`
// (retired or not), removing its folder under the lock. Does nothing when the
// lock is poisoned or another request is current.
void release_file_operation(FileState& state, const std::string& request_id) noexcept;

}  // namespace qm::file_viewer
