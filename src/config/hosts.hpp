// The product's hosts, derived from the build settings.
#pragma once

#include <string>
#include <string_view>

namespace qm::config {

std::string product_host();        // the apex host
std::string www_host();            // "www." + apex
std::string dev_host();            // "dev." + apex
std::string auth_backend_domain();
std::string identity_provider_host();  // where the identity provider's sign-in page is
// https://www.<apex>/login.html
std::string login_url();
// scheme "://" host of login_url().
std::string login_origin();

// Byte for byte the apex, www. or dev. host (URL parsing lower-cases hosts).
bool is_product_host(std::string_view host);
// An address that parses as https on a product host (any port): the page of
// window `main` that the native side talks to.
bool is_trusted_product_url(std::string_view url);

}  // namespace qm::config
