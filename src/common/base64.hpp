// Standard base64 (RFC 4648 section 4) with padding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace qm {

std::string base64_encode(std::span<const std::uint8_t> bytes);

// Canonical input only: standard alphabet, padded to a multiple of 4, no
// whitespace, zero unused bits. Input that would decode to more than
// `max_decoded` bytes is refused before anything is allocated.
Result<std::vector<std::uint8_t>> base64_decode_strict(std::string_view text,
                                                       std::size_t max_decoded);

}  // namespace qm
