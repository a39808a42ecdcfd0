// The file viewer's success replies.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "common/result.hpp"

namespace qm::file_viewer {

enum class FileStatus { Presented, Saved, Cancelled, Retired };

struct FileViewerResult {
  std::string request_id;
  FileStatus status = FileStatus::Cancelled;
};

const char* status_word(FileStatus status);
// {"requestId": ..., "status": ...}
nlohmann::json file_status_value(const FileViewerResult& result);
// The same as compact JSON text.
Result<std::string> file_status_json(const FileViewerResult& result);
// The reply of tarn_file_viewer_status: contract, version and the largest file.
nlohmann::json file_viewer_info();

}  // namespace qm::file_viewer
