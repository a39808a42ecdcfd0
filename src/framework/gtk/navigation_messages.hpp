// The messages between a window and the navigation guard in its web process.
#pragma once

namespace qm::fw::gtk_backend {

// Window -> web process, a URL (string): a top-level request for it must not
// leave. Answered once it is recorded.
inline constexpr const char* deny_message = "quillmar-navigation-deny";
// Web process -> window, (URL, redirected): such a request was cancelled.
inline constexpr const char* denied_message = "quillmar-navigation-denied";
// Where the guard sends a top-level first request it holds back: no one
// serves this scheme, so the load fails there.
inline constexpr const char* held_back_uri = "quillmar-held-back:";
// The guard's folder, beside the program.
inline constexpr const char* web_extension_folder = "web-extensions";
inline constexpr const char* guard_module = "quillmar-navigation-guard.so";

}  // namespace qm::fw::gtk_backend
