// The product's own pages, as the shell tells them apart before it calls into
// window `main`'s page: by scheme and host only.
#pragma once

#include <string>
#include <string_view>

#include "framework/window.hpp"

namespace qm::shell {

// Byte for byte the apex, www. or dev. host (URL parsing lower-cases hosts).
bool is_product_host(std::string_view host);

// Whether the window's current address is https on a product host; false
// when it does not parse.
bool shows_trusted_origin(const fw::Window& window);

// The three trusted origins as a JavaScript array, for scripts that check
// `location.origin` themselves.
std::string trusted_origins_array();

}  // namespace qm::shell
