// The texts pages receive as the file viewer's errors.
#pragma once

namespace qm::file_viewer::messages {

inline constexpr const char* unavailable_here = "File viewing is unavailable here.";
inline constexpr const char* invalid_request = "Invalid file request.";
inline constexpr const char* original_unavailable = "The original file is unavailable.";
// Returned when the state's lock cannot be taken, by the save step and by the preparation alike.
inline constexpr const char* viewer_unavailable = "File viewer unavailable.";
// Also the answer when the decoded copy is empty or larger than max_decoded_bytes, because
// prepare_native_file tests size and ownership in one condition.
inline constexpr const char* owner_changed = "The original file owner changed.";
inline constexpr const char* close_current_first = "Close the current native preview or save dialog first.";
inline constexpr const char* not_prepared = "The native file could not be prepared.";
inline constexpr const char* no_preview =
    "A native preview is not available for this format. You can download the file.";
inline constexpr const char* dialog_closed = "The native save dialog closed unexpectedly.";
inline constexpr const char* choose_local = "Choose a local file destination.";
// Covers both a staged file that cannot be created and a name found taken at publishing, so
// another name may succeed.
inline constexpr const char* choose_new_name = "Choose a new file name or destination and try Download again.";
inline constexpr const char* not_saved = "This file could not be saved.";

}  // namespace qm::file_viewer::messages
