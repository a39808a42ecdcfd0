/*
 * Decides from a window's label, URL and current document number whether it may use the file
 * viewer.
 */
#include "file_viewer/caller_check.hpp"

#include "common/page_origin.hpp"
#include "config/hosts.hpp"
#include "config/window_labels.hpp"

namespace qm::file_viewer {

bool is_trusted_main_webview(const fw::Window* window) {
  // Null must be tested first, as the label is read through the pointer.
  if (window == nullptr || window->label() != config::main_window) return false;
  const std::string url = window->url();
  return is_https_page_of(url, config::product_host()) || is_https_page_of(url, config::www_host());
}

bool shows_document(const std::shared_ptr<fw::Window>& window, const FileState& state, std::uint64_t document) {
  return is_trusted_main_webview(window.get()) && state.main_document.load() == document;
}

}  // namespace qm::file_viewer
