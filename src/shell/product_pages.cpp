#include "shell/product_pages.hpp"

#include "common/json.hpp"
#include "common/url.hpp"
#include "config/hosts.hpp"

namespace qm::shell {

bool is_product_host(std::string_view host) {
  return host == config::product_host() || host == config::www_host() || host == config::dev_host();
}

bool shows_trusted_origin(const fw::Window& window) {
  auto url = Url::parse(window.url());
  return url && url.value().scheme() == "https" && is_product_host(url.value().host());
}

std::string trusted_origins_array() {
  const json::Value origins = json::Value::array({"https://" + config::product_host(), "https://" + config::www_host(),
                                                  "https://" + config::dev_host()});
  auto text = json::write(origins);
  // Host names from the build settings are ASCII; an empty list trusts nothing.
  return text ? std::move(text).value() : "[]";
}

}  // namespace qm::shell
