#include "shell/product_pages.hpp"

#include "common/json.hpp"
#include "config/hosts.hpp"

namespace qm::shell {

std::string trusted_origins_array() {
  const json::Value origins = json::Value::array({"https://" + config::product_host(), "https://" + config::www_host(),
                                                  "https://" + config::dev_host()});
  auto text = json::write(origins);
  // Host names from the build settings are ASCII; an empty list trusts nothing.
  return text ? std::move(text).value() : "[]";
}

}  // namespace qm::shell
