// The file viewer's managed state: the one operation in progress and the
// request ids the page has retired.
#pragma once

#include <filesystem>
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
};

struct FileState {
  PoisonableMutex<FileStateData> data;
};

}  // namespace qm::file_viewer
