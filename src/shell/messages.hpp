// The texts the user and the pages receive from the shell, and its lines on
// standard error.
#pragma once

namespace qm::shell::messages {

inline constexpr const char* app_name = "Quillmar";

// The page's error for a body that threw something that is not a std::exception.
inline constexpr const char* command_failed_text = "The command failed unexpectedly.";
inline constexpr const char* caller_not_a_webview = "the calling window is not a window's web view";

inline constexpr const char* work_area_fit_line = "Quillmar window work-area fit unavailable: ";
inline constexpr const char* tray_absent_line = "Quillmar tray icon unavailable: no status-notifier host on this desktop";
inline constexpr const char* search_shortcut_unavailable_line = "Quillmar global quick-search shortcut unavailable";
inline constexpr const char* voice_shortcut_unavailable_line = "Quillmar global voice shortcut unavailable";
inline constexpr const char* build_failed_line = "error while building Quillmar desktop: ";
inline constexpr const char* context_failed_line = "The generated application context failed during its creation: ";
inline constexpr const char* no_context = "no context";
inline constexpr const char* large_stack_unavailable_line = "unable to create thread with 8MiB stack: ";
inline constexpr const char* unknown_failure = "unknown failure";

}  // namespace qm::shell::messages
