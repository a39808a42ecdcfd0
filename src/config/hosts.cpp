#include "config/hosts.hpp"

#include "common/url.hpp"
#include "config/build_settings.hpp"

namespace qm::config {

std::string product_host() { return build::product_host; }
std::string www_host() { return "www." + product_host(); }
std::string dev_host() { return "dev." + product_host(); }
std::string auth_backend_domain() { return build::auth_backend_domain; }
std::string identity_provider_host() { return build::identity_provider_host; }
std::string login_origin() { return "https://" + www_host(); }
std::string login_url() { return login_origin() + "/login.html"; }

bool is_product_host(std::string_view host) {
  return host == product_host() || host == www_host() || host == dev_host();
}

// Text that does not parse gives false. The exact host comparison works because Url lower-cases
// https hosts.
bool is_trusted_product_url(std::string_view url) {
  auto parsed = Url::parse(url);
  return parsed && parsed.value().scheme() == "https" && is_product_host(parsed.value().host());
}

}  // namespace qm::config
