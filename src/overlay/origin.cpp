#include "overlay/origin.hpp"

#include "common/url.hpp"
#include "config/hosts.hpp"
#include "config/window_labels.hpp"

namespace qm::overlay {

bool is_trusted_web_host(std::string_view scheme, const std::optional<std::string>& host) {
  return scheme == "https" && host && config::is_product_host(*host);
}

namespace {

std::optional<std::string> host_of(const Url& url) {
  if (url.host().empty()) return std::nullopt;
  return url.host();
}

}  // namespace

bool webview_has_trusted_origin(const fw::Window& window) { return config::is_trusted_product_url(window.url()); }

bool is_trusted_main_caller(const fw::Window* window, std::string_view caller_url) {
  if (window == nullptr || window->label() != config::main_window) return false;
  auto url = Url::parse(caller_url);
  if (!url || url.value().has_userinfo()) return false;
  if (url.value().has_port() && url.value().port() != 443) return false;
  return is_trusted_web_host(url.value().scheme(), host_of(url.value()));
}

}  // namespace qm::overlay
