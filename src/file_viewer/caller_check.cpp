#include "file_viewer/caller_check.hpp"

#include "common/page_origin.hpp"
#include "config/hosts.hpp"
#include "config/window_labels.hpp"

namespace qm::file_viewer {

bool is_trusted_main_webview(const fw::Window* window) {
  if (window == nullptr || window->label() != config::main_window) return false;
  const std::string url = window->url();
  return is_https_page_of(url, config::product_host()) || is_https_page_of(url, config::www_host());
}

}  // namespace qm::file_viewer
