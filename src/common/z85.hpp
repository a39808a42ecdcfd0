// Z85 (ZeroMQ RFC 32): four big-endian bytes as five base-85 digits.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace qm {

// The input length must be a multiple of 4.
Result<std::string> z85_encode(std::span<const std::uint8_t> bytes);
// The text length must be a multiple of 5, every digit from the alphabet and
// every group at most 0xFFFFFFFF.
Result<std::vector<std::uint8_t>> z85_decode(std::string_view text);

}  // namespace qm
