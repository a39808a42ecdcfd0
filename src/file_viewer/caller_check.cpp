#include "file_viewer/caller_check.hpp"

#include "common/url.hpp"
#include "config/hosts.hpp"

namespace qm::file_viewer {

bool is_trusted_main_webview(const fw::Window* window) {
  if (window == nullptr || window->label() != "main") return false;
  const auto url = Url::parse(window->url());
  if (!url) return false;
  const Url& u = url.value();
  if (u.scheme() != "https" || u.has_userinfo()) return false;
  // An explicit default port is the same origin as none.
  if (u.has_port() && u.port() != 443) return false;
  return u.host() == config::product_host() || u.host() == config::www_host();
}

bool shows_document(const std::shared_ptr<fw::Window>& window, const FileState& state, std::uint64_t document) {
  return is_trusted_main_webview(window.get()) && state.main_document.load() == document;
}

}  // namespace qm::file_viewer
