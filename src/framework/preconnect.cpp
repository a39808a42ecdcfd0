/*
 * Reduces a text to the http or https origin it names, and refuses one that carries anything more.
 */
#include "common/url.hpp"
#include "framework/window.hpp"

namespace qm::fw {

Result<std::string> preconnect_origin(std::string_view text) {
  const auto refused = [&] { return make_error("Not an origin to connect to ahead: \"" + std::string(text) + "\"."); };
  auto url = Url::parse(text);
  if (!url) return refused();
  const Url& u = url.value();
  const bool web = u.scheme() == "https" || u.scheme() == "http";
  const bool bare = (u.path().empty() || u.path() == "/") && u.query().empty() && u.fragment().empty() &&
                    text.find_first_of("?#") == std::string_view::npos;
  if (!web || u.host().empty() || u.has_userinfo() || !bare) return refused();
  return u.origin();
}

}  // namespace qm::fw
