// Sign-in links: the end of a sign-in in the system browser is a link of the
// program's own scheme, which reaches window `main`'s page through
// `window.__quillmarAuthCallback`: by a later launch of the program, handed
// over by the single-instance service, or by the deep-link event. A link is
// data from anyone: it reaches the page as a JSON string, and only while
// `main` shows a trusted product page, which the evaluated script checks again.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/app.hpp"

namespace qm::shell {

inline constexpr const char* sign_in_scheme = "quillmar";

// The single-instance service's callback. Main thread.
void on_second_instance(fw::AppHandle& app, const std::vector<std::string>& argv, const std::string& cwd);

// What of a later launch's arguments on_second_instance uses, and so all that
// is handed over: the program's path and the first sign-in link.
std::vector<std::string> handed_over_arguments(const std::vector<std::string>& argv);

// The deep-link event's listener: `payload` must be an array of strings that
// each parse as a URL, else the event is ignored. Any thread.
void on_auth_deep_link(fw::AppHandle& app, const nlohmann::json& payload);

// Brings `main` forward and hands a `quillmar://` link to its page; links of
// any other scheme are dropped.
void forward_auth_callback(fw::Window& main, const std::string& link);

// What forward_auth_callback evaluates in the page.
std::string auth_callback_script(const std::string& link);

// Setup: the scheme registered for the current user (a failure leaves no
// trace), and the deep-link event's listener.
void register_sign_in_links(fw::AppHandle& app);

}  // namespace qm::shell
