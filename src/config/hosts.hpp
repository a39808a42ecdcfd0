// The product's hosts, derived from the build settings.
#pragma once

#include <string>

namespace qm::config {

std::string product_host();        // the apex host
std::string www_host();            // "www." + apex
std::string dev_host();            // "dev." + apex
std::string auth_backend_domain();
std::string identity_provider_host();  // where the identity provider's sign-in page is
// https://www.<apex>/login.html
std::string login_url();

}  // namespace qm::config
