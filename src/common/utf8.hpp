// UTF-8 validity.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qm {

// Well-formed UTF-8 of Unicode scalar values: no overlong forms, no encoded
// surrogates, nothing above U+10FFFF.
bool is_scalar_utf8(std::string_view s);

// The first `limit` characters (code points) of UTF-8 text: a continuation
// byte never starts one, so a character is never split.
std::string first_characters(std::string_view text, std::size_t limit);

}  // namespace qm
