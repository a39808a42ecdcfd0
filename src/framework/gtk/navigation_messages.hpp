// The messages between a window and the navigation guard in its web process.
#pragma once

namespace qm::fw::gtk_backend {

// Window -> web process, a URL (string): a top-level request for it must not
// leave. Answered with the same name once it is recorded, or with
// denials_full_message when the guard's list has no room: the navigation must
// then not go on at all.
inline constexpr const char* deny_message = "quillmar-navigation-deny";
inline constexpr const char* denials_full_message = "quillmar-navigation-denials-full";
// Web process -> window, (URL, redirected): such a request was cancelled.
inline constexpr const char* denied_message = "quillmar-navigation-denied";
// Where the guard sends a top-level first request it holds back: no one
// serves this scheme, so the load fails there.
inline constexpr const char* held_back_uri = "quillmar-held-back:";
// The guard's folder, beside the program.
inline constexpr const char* web_extension_folder = "web-extensions";
inline constexpr const char* guard_module = "quillmar-navigation-guard.so";

}  // namespace qm::fw::gtk_backend
