// Who may use the file viewer: window `main` on the product's own https pages.
#pragma once

#include <cstdint>
#include <memory>

#include "file_viewer/file_state.hpp"
#include "framework/window.hpp"

namespace qm::file_viewer {

// Window `main` whose committed URL is https on the product's apex or www.
// host, with no user info and no port other than 443. The dev. host is
// refused here, although other origin checks accept it. False for null.
bool is_trusted_main_webview(const fw::Window* window);

// The trusted check, and window `main` still shows the document it showed
// when `document` was read from the state.
bool shows_document(const std::shared_ptr<fw::Window>& window, const FileState& state, std::uint64_t document);

}  // namespace qm::file_viewer
