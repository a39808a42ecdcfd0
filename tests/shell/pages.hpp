#pragma once
// Pages the shell's tests show in a window: the product's trusted app page and
// a local page.

#include <string>

#include "config/hosts.hpp"

namespace qm::shell::testing {

inline std::string trusted_page() { return "https://" + config::www_host() + "/app"; }
inline const std::string local_page = "quillmar-asset://localhost/index.html";

}  // namespace qm::shell::testing
