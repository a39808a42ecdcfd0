/*
 * Accepts a URL for the browser only if it parses, is http or https and names a host.
 */
#include "framework/services.hpp"

#include "common/url.hpp"

namespace qm::fw {

bool opens_in_browser(const std::string& url) {
  auto parsed = Url::parse(url);
  return parsed && (parsed.value().scheme() == "http" || parsed.value().scheme() == "https") &&
         !parsed.value().host().empty();
}

}  // namespace qm::fw
