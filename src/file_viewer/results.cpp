/*
 * Turns a finished request's result, and the viewer's fixed limits, into the JSON that the page
 * receives.
 */
#include "file_viewer/results.hpp"

#include "common/json.hpp"
#include "file_viewer/payload.hpp"

namespace qm::file_viewer {

const char* status_word(FileStatus status) {
  switch (status) {
    case FileStatus::Presented: return "presented";
    case FileStatus::Saved: return "saved";
    case FileStatus::Cancelled: return "cancelled";
    case FileStatus::Retired: return "retired";
  }
  // Reached only by a value outside the four enumerators; with no default label, a compiler can
  // warn when a new status has no word here.
  return "cancelled";
}

nlohmann::json file_status_value(const FileViewerResult& result) {
  return {{"requestId", result.request_id}, {"status", status_word(result.status)}};
}

Result<std::string> file_status_json(const FileViewerResult& result) { return json::write(file_status_value(result)); }

nlohmann::json file_viewer_info() {
  return {{"contract", contract_text}, {"version", contract_version}, {"maxBytes", max_decoded_bytes}};
}

}  // namespace qm::file_viewer
