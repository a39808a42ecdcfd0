// The file viewer's managed state: the one operation in progress and the
// request ids the page has retired.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "common/poisonable_mutex.hpp"
#include "os/os.hpp"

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
  // `dir` lies in the open `root`, which its removal works from.
  void set_request_dir(std::filesystem::path dir, std::unique_ptr<os::Directory> root) {
    request_dir_ = std::move(dir);
    root_ = std::move(root);
  }
  // A preview whose application was started and whose watcher runs.
  bool presented() const { return presented_; }
  void mark_presented() { presented_ = true; }

 private:
  void remove_dir() noexcept;
  std::string request_id_;
  std::string action_;
  std::optional<std::filesystem::path> request_dir_;
  std::unique_ptr<os::Directory> root_;
  bool presented_ = false;
};

struct FileStateData {
  std::optional<FileOperation> current_operation;
  // Presented previews whose page went away: no longer current, so the new
  // document can start its own, but their copies stay until the id is
  // retired, the hour is up or the program exits (the opened application may
  // still be reading them). By request id.
  std::map<std::string, FileOperation> kept_previews;
  // Never shrinks: a retired id must never own an operation again, so no
  // entry can be dropped. Only the product's own pages can retire.
  std::set<std::string> retired_ids;

  // The request is the current operation and its id is not retired.
  bool owned_by(const std::string& request_id) const;
};

// One per process, made with make_shared: workers and the preview watcher keep
// it alive with shared_from_this.
struct FileState : std::enable_shared_from_this<FileState> {
  PoisonableMutex<FileStateData> data;
  // Counts the documents window `main` has committed; outside the lock so
  // that the main thread can bump it without waiting for a copy.
  std::atomic<std::uint64_t> main_document{0};
};

// False also when the lock is poisoned.
bool is_file_owner(FileState& state, const std::string& request_id);
// Takes out and destroys the current operation when it carries `request_id`
// (retired or not), removing its folder under the lock. Does nothing when the
// lock is poisoned or another request is current.
void release_file_operation(FileState& state, const std::string& request_id) noexcept;
// Window `main` committed a new document: the current operation is released,
// so that the new document can start its own. A presented preview is kept
// aside with its copy; anything else is destroyed, and its remaining steps
// find the request gone.
void main_document_committed(FileState& state) noexcept;
// Removes every request folder under `root` (the root itself stays, and a
// root that is a link is not looked into). What cannot go is reported on stderr.
void remove_request_folders(os::Os& os, const std::filesystem::path& root) noexcept;

}  // namespace qm::file_viewer
