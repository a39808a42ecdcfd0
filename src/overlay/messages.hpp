// The texts pages receive as the overlay's errors.
#pragma once

#include <string>
#include <string_view>

namespace qm::overlay::messages {

// Gathers the wording of the overlay's refusals in compile-time constants, with one function for
// text that depends on the field at fault. The input decoder and the command handler wrap these
// texts in errors, while a page change sends one inside a failed acknowledgement to each control
// still waiting.
inline constexpr const char* sign_in = "Open Quillmar and sign in.";
inline constexpr const char* unsupported_control = "Unsupported Tarn control.";
inline constexpr const char* busy = "Tarn is busy. Wait for the current control.";
inline constexpr const char* frame_not_ready = "The native Tarn frame was not ready.";
inline constexpr const char* presentation_changed = "The original native Tarn presentation changed.";
inline constexpr const char* not_confirmed = "The control was not confirmed. Reopen Tarn before trying again.";
inline constexpr const char* loop_ended = "The event loop has ended.";
inline constexpr const char* overlay_caller = "This control belongs to the local Tarn overlay.";
inline constexpr const char* foreign_caller = "Open Tarn from the original Quillmar app.";
inline constexpr const char* page_changed = "The Quillmar page changed. Reopen Tarn before trying again.";

inline constexpr const char* sign_in_to_record = "Sign in to record a meeting.";
inline constexpr const char* recording_required = "Original recording required";

inline constexpr const char* invalid_width = "Invalid Tarn width";
inline constexpr const char* invalid_height = "Invalid Tarn height";
inline constexpr const char* choose_recording_setup = "Choose the original recording setup";
inline constexpr const char* setup_account_required = "Original setup account required";
inline constexpr const char* setup_account_changed = "The recording setup account changed";

// These are the decoder's texts; overlay_command puts "struct Input: " in front before the caller
// gets them.
inline constexpr const char* expected_object = "Expected a JSON object.";
inline constexpr const char* missing_version = "Missing key \"version\".";
inline constexpr const char* missing_command = "Missing key \"command\".";

// Builds an owning string, so the result may outlive both views. The key gets quotes but the type
// does not, so `expected` brings its own article: "width" with "a number" gives: Expected a number
// for "width".
inline std::string wrong_type(std::string_view key, std::string_view expected) {
  return "Expected " + std::string(expected) + " for \"" + std::string(key) + "\".";
}

}  // namespace qm::overlay::messages
