#include "common/page_origin.hpp"

#include "common/url.hpp"

namespace qm {

bool is_https_page_of(std::string_view url, std::string_view host) {
  auto parsed = Url::parse(url);
  if (!parsed) return false;
  const Url& page = parsed.value();
  if (page.scheme() != "https" || page.has_userinfo()) return false;
  // An explicit default port is the same origin as none.
  if (page.has_port() && page.port() != 443) return false;
  return page.host() == host;
}

}  // namespace qm
