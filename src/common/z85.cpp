/*
 * Converts between bytes and Z85 text in whole groups without padding, so empty input gives empty
 * output and an uneven length is an error. Encoding indexes the alphabet, and decoding uses a
 * reverse table built from that same string at compile time, so the two directions cannot drift
 * apart.
 */
#include "common/z85.hpp"

#include <array>

namespace qm {
namespace {

constexpr std::string_view z85_alphabet =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
static_assert(z85_alphabet.size() == 85);

constexpr std::array<std::int8_t, 256> make_digits() {
  std::array<std::int8_t, 256> digits{};
  // -1 marks a byte outside the alphabet; 0 could not, as it is the value of the digit '0'.
  digits.fill(-1);
  for (std::size_t i = 0; i < z85_alphabet.size(); ++i) {
    digits[static_cast<unsigned char>(z85_alphabet[i])] = static_cast<std::int8_t>(i);
  }
  return digits;
}

constexpr auto digit_values = make_digits();

}  // namespace

Result<std::string> z85_encode(std::span<const std::uint8_t> bytes) {
  if (bytes.size() % 4 != 0) return make_error("Z85 input length is not a multiple of 4.");
  std::string out;
  out.reserve(bytes.size() / 4 * 5);
  for (std::size_t i = 0; i < bytes.size(); i += 4) {
    std::uint32_t value = (std::uint32_t{bytes[i]} << 24) | (std::uint32_t{bytes[i + 1]} << 16) |
                          (std::uint32_t{bytes[i + 2]} << 8) | std::uint32_t{bytes[i + 3]};
    char group[5];
    // Remainders come out least significant first, so the group is filled from its end.
    for (int d = 4; d >= 0; --d) {
      group[d] = z85_alphabet[value % 85];
      value /= 85;
    }
    out.append(group, 5);
  }
  return out;
}

Result<std::vector<std::uint8_t>> z85_decode(std::string_view text) {
  if (text.size() % 5 != 0) return make_error("Z85 text length is not a multiple of 5.");
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 5 * 4);
  for (std::size_t i = 0; i < text.size(); i += 5) {
    // Five digits reach 85^5 - 1 = 4437053124, more than 32 bits hold; the wider type keeps the
    // excess visible to the range check below.
    std::uint64_t value = 0;
    for (std::size_t d = 0; d < 5; ++d) {
      // The cast keeps bytes above 0x7F from becoming negative indexes where char is signed.
      const std::int8_t digit = digit_values[static_cast<unsigned char>(text[i + d])];
      if (digit < 0) return make_error("Z85 text has a character outside the alphabet.");
      value = value * 85 + static_cast<std::uint64_t>(digit);
    }
    if (value > 0xFFFFFFFFu) return make_error("Z85 group is out of range.");
    out.push_back(static_cast<std::uint8_t>(value >> 24));
    out.push_back(static_cast<std::uint8_t>(value >> 16));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
  }
  return out;
}

}  // namespace qm
