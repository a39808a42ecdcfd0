// The one rule for "a page of this product host", shared by the bridge's
// access table and every command's own caller check.
#pragma once

#include <string_view>

namespace qm {

// True when `url` parses as an https URL of exactly `host` (the parser lower-
// cases the host), with no user name or password and no port other than 443.
bool is_https_page_of(std::string_view url, std::string_view host);

}  // namespace qm
