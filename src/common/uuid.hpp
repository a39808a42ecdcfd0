// The text form of an identifier that pages and records carry.
#pragma once

#include <string_view>

namespace qm {

// A hexadecimal digit in either case.
bool is_hex_digit(char c);
// 36 bytes: '-' at 8, 13, 18 and 23, hexadecimal digits (either case) elsewhere.
bool is_uuid_text(std::string_view text);

}  // namespace qm
