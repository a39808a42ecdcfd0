#include "common/base64.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include <openssl/evp.h>

namespace qm {
namespace {

// Per call, OpenSSL takes an int length; chunks stay well below it.
constexpr std::size_t encode_chunk = 3 << 20;  // input bytes, multiple of 3
constexpr std::size_t decode_chunk = 4 << 20;  // input characters, multiple of 4

constexpr std::array<std::uint8_t, 256> make_values() {
  constexpr std::string_view alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::array<std::uint8_t, 256> values{};
  values.fill(0xFF);
  for (std::size_t i = 0; i < alphabet.size(); ++i) {
    values[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
  }
  return values;
}

constexpr auto decode_values = make_values();

std::uint8_t value_of(char c) { return decode_values[static_cast<unsigned char>(c)]; }

Error invalid() { return make_error("Invalid base64 text."); }

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  const std::size_t length = (bytes.size() + 2) / 3 * 4;
  std::string out(length + 1, '\0');  // OpenSSL writes a terminating NUL
  auto* dest = reinterpret_cast<unsigned char*>(out.data());
  for (std::size_t i = 0; i < bytes.size(); i += encode_chunk) {
    const std::size_t n = std::min(encode_chunk, bytes.size() - i);
    dest += EVP_EncodeBlock(dest, bytes.data() + i, static_cast<int>(n));
  }
  out.resize(length);
  return out;
}

Result<std::vector<std::uint8_t>> base64_decode_strict(std::string_view text,
                                                       std::size_t max_decoded) {
  if (text.size() % 4 != 0) return invalid();
  if (text.empty()) return std::vector<std::uint8_t>{};

  const std::size_t padding = text.back() != '=' ? 0 : text[text.size() - 2] != '=' ? 1 : 2;
  const std::size_t decoded = text.size() / 4 * 3 - padding;
  if (decoded > max_decoded) return make_error("The base64 data is too large.");

  // OpenSSL's decoder accepts '=' anywhere, so that is ruled out here. It also
  // trims whitespace at both ends of its input, which shortens its output and
  // so fails the length check below; everything else it refuses itself.
  const std::string_view body = text.substr(0, text.size() - 4);
  if (std::memchr(body.data(), '=', body.size()) != nullptr) return invalid();

  std::vector<std::uint8_t> out(text.size() / 4 * 3);
  for (std::size_t i = 0; i < body.size(); i += decode_chunk) {
    const std::string_view chunk = body.substr(i, decode_chunk);
    const int n = EVP_DecodeBlock(out.data() + i / 4 * 3,
                                  reinterpret_cast<const unsigned char*>(chunk.data()),
                                  static_cast<int>(chunk.size()));
    if (n < 0 || static_cast<std::size_t>(n) != chunk.size() / 4 * 3) return invalid();
  }

  // The last group: padding, and unused bits that must be zero.
  const std::string_view last = text.substr(text.size() - 4);
  std::uint32_t group = 0;
  for (std::size_t i = 0; i < 4 - padding; ++i) {
    const std::uint8_t v = value_of(last[i]);
    if (v == 0xFF) return invalid();
    group |= std::uint32_t{v} << (18 - 6 * i);
  }
  if ((padding == 1 && (group & 0xFF) != 0) || (padding == 2 && (group & 0xFFFF) != 0)) {
    return invalid();
  }
  std::uint8_t* tail = out.data() + body.size() / 4 * 3;
  tail[0] = static_cast<std::uint8_t>(group >> 16);
  tail[1] = static_cast<std::uint8_t>(group >> 8);
  tail[2] = static_cast<std::uint8_t>(group);
  out.resize(decoded);
  return out;
}

}  // namespace qm
