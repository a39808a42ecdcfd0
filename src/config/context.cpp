#include "config/context.hpp"

#include <stdexcept>

#include "common/url.hpp"
#include "config/build_settings.hpp"
#include "config/hosts.hpp"
#include "config/icon.hpp"
#include "config/permissions.hpp"

namespace qm::config {

namespace {

SemanticVersion parse_version(const std::string& text) {
  SemanticVersion parsed;
  unsigned* fields[] = {&parsed.major, &parsed.minor, &parsed.patch};
  std::size_t at = 0;
  for (int i = 0; i < 3; ++i) {
    std::size_t end = at;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    if (end == at || (i < 2 && (end >= text.size() || text[end] != '.'))) {
      throw std::runtime_error("invalid version " + text);
    }
    *fields[i] = static_cast<unsigned>(std::stoul(text.substr(at, end - at)));
    at = end + 1;
  }
  if (at <= text.size()) throw std::runtime_error("invalid version " + text);
  return parsed;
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

fw::Context build_generated_context(fw::AssetResolver assets) {
  // Both parsed values are constants; a failure here means a broken build.
  (void)parse_version(version);
  if (!Url::parse(login_url())) throw std::runtime_error("invalid development URL");

  fw::Context context;
  context.product_name = product_name;
  context.version = version;
  context.identifier = identifier;
  context.content_security_policy = content_security_policy();
  context.capabilities = {"default", "tarn-overlay", "tarn-chat-entry", "tarn-file-viewer"};
  context.service_settings["deep-link"] = {{"desktop", {{"schemes", nlohmann::json::array({"quillmar"})}}}};
  context.service_settings["updater"] = {
      {"endpoints", nlohmann::json::array({"https://" + product_host() + "/desktop/updates.json"})},
      {"pubkey", build::update_pubkey},
      {"windows", {{"installMode", "passive"}}},
  };
  context.default_icon = default_window_icon();
  context.access = resolved_access_table();
  context.assets = std::move(assets);
  return context;
}

}  // namespace qm::config
