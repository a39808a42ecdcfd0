// Which pages the overlay talks to: the product's own https hosts in window
// `main`, and its own embedded page in window `tarn-overlay`.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "framework/window.hpp"

namespace qm::overlay {

// Scheme exactly "https" and the host exactly the product's web host, its
// www. host or its dev. host.
bool is_trusted_web_host(std::string_view scheme, const std::optional<std::string>& host);

// The webview's current address passes is_trusted_web_host (any port).
bool webview_has_trusted_origin(const fw::Window& window);

// The caller of a main-page command: window `main`, a trusted host, no user
// information, and no port or port 443.
bool is_trusted_main_caller(const fw::Window* window, std::string_view caller_url);

// The embedded overlay page: path exactly "/tarn-overlay.html" on the local
// asset origin. Query and fragment are not looked at.
bool is_overlay_page_url(std::string_view scheme, std::string_view host, std::string_view path);

// The same for a whole address; one with a port or user information is on
// another origin.
bool is_overlay_page_address(std::string_view url);

}  // namespace qm::overlay
