// The product's own pages as scripts for window `main` check them.
#pragma once

#include <string>

namespace qm::shell {

// The three trusted origins as a JavaScript array, for scripts that check
// `location.origin` themselves.
std::string trusted_origins_array();

}  // namespace qm::shell
