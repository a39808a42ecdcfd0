// UTF-8 validity.
#pragma once

#include <string_view>

namespace qm {

// Well-formed UTF-8 of Unicode scalar values: no overlong forms, no encoded
// surrogates, nothing above U+10FFFF.
bool is_scalar_utf8(std::string_view s);

}  // namespace qm
