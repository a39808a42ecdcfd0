/*
 * Assembles the content security policy and the application context from build constants. The
 * version and the login URL are checked before the context is filled, so a broken constant throws
 * early. The policy joins its directives with "; ", the separator that the later insertion of
 * nonces and hashes splits on.
 */
#include "config/context.hpp"

#include <stdexcept>

#include "common/url.hpp"
#include "config/build_settings.hpp"
#include "config/hosts.hpp"
#include "config/icon.hpp"
#include "config/permissions.hpp"

namespace qm::config {

namespace {

// major.minor.patch, each one or more digits.
void check_version(const std::string& text) {
  std::size_t at = 0;
  for (int i = 0; i < 3; ++i) {
    std::size_t end = at;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    // Refuses an empty number, as in "1..3", and a first or second number with no dot after it, as
    // in "1.2".
    if (end == at || (i < 2 && (end >= text.size() || text[end] != '.'))) {
      throw std::runtime_error("invalid version " + text);
    }
    at = end + 1;
  }
  // Here at is one past the end of the third number, so it exceeds the size only when nothing
  // follows: "1.2.3" gives 6 against 5, "1.2.3-a" gives 6 against 7 and throws.
  if (at <= text.size()) throw std::runtime_error("invalid version " + text);
}

}  // namespace

std::string content_security_policy() {
  const std::string www = "https://" + www_host();
  const std::string apex = product_host();
  const std::string auth = auth_backend_domain();
  return "default-src 'self'; connect-src 'self' " + www + " https://*." + apex + " https://*." + auth +
         " wss://*." + auth + "; img-src 'self' data: https:; script-src 'self' 'unsafe-inline' " + www +
         "; style-src 'self' 'unsafe-inline' https:; frame-src https:";
}

fw::Context build_generated_context(fw::AssetResolver assets, const std::vector<fw::Command>& commands) {
  // Both parsed values are constants; a failure here means a broken build.
  check_version(build::version);
  if (!Url::parse(login_url())) throw std::runtime_error("invalid development URL");

  fw::Context context;
  context.version = build::version;
  context.identifier = build::identifier;
  context.default_icon = default_window_icon();
  context.access = resolved_access_table(commands);
  context.assets = std::move(assets);
  return context;
}

}  // namespace qm::config
