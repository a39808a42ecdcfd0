/*
 * Decides whether an address may act as the product's main page or as the embedded overlay page.
 * Addresses given as text are parsed first, and one that does not parse is refused; the parts are
 * then compared by the two predicates that take a scheme and a host.
 */
#include "overlay/origin.hpp"

#include "common/url.hpp"
#include "config/hosts.hpp"
#include "config/window_labels.hpp"
#include "framework/local_asset.hpp"

namespace qm::overlay {

bool is_trusted_web_host(std::string_view scheme, const std::optional<std::string>& host) {
  return scheme == "https" && host && config::is_product_host(*host);
}

namespace {

std::optional<std::string> host_of(const Url& url) {
  // An empty host becomes none, which is_trusted_web_host refuses.
  if (url.host().empty()) return std::nullopt;
  return url.host();
}

}  // namespace

bool webview_has_trusted_origin(const fw::Window& window) { return config::is_trusted_product_url(window.url()); }

bool is_trusted_main_caller(const fw::Window* window, std::string_view caller_url) {
  if (window == nullptr || window->label() != config::main_window) return false;
  auto url = Url::parse(caller_url);
  if (!url || url.value().has_userinfo()) return false;
  // An explicit 443 passes and 8443 does not, even on a product host.
  if (url.value().has_port() && url.value().port() != 443) return false;
  return is_trusted_web_host(url.value().scheme(), host_of(url.value()));
}

bool is_overlay_page_url(std::string_view scheme, std::string_view host, std::string_view path) {
  return scheme == fw::local_asset_scheme && host == fw::local_asset_host && path == "/tarn-overlay.html";
}

bool is_overlay_page_address(std::string_view url) {
  auto parsed = Url::parse(url);
  // Checked here because is_overlay_page_url sees neither port nor user information.
  if (!parsed || parsed.value().has_port() || parsed.value().has_userinfo()) return false;
  const Url& page = parsed.value();
  return is_overlay_page_url(page.scheme(), page.host(), page.path());
}

}  // namespace qm::overlay
