/*
 * Checks that text is well-formed UTF-8 and cuts text at a character boundary, in one forward pass
 * each; the cut only tells continuation bytes from the rest, so it relies on text that is already
 * valid.
 */
#include "common/utf8.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace qm {

bool is_scalar_utf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  while (p < end) {
    // Runs of ASCII a word at a time: most texts checked here are nearly all ASCII.
    for (std::uint64_t word; end - p >= 8; p += 8) {
      std::memcpy(&word, p, sizeof word);
      if ((word & 0x8080808080808080u) != 0) break;
    }
    if (p == end) break;
    const unsigned char b = *p;
    if (b < 0x80) {
      ++p;
      continue;
    }
    std::size_t extra = 0;
    // Range allowed for the second byte. The branches narrow it to shut out overlong forms (E0 80
    // 80, F0 80 80 80) and values above U+10FFFF (F4 90 80 80).
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      extra = 1;
    } else if (b == 0xE0) {
      extra = 2, lo = 0xA0;
    } else if (b == 0xED) {
      extra = 2, hi = 0x9F;  // U+D800..U+DFFF would follow
    } else if (b >= 0xE1 && b <= 0xEF) {
      extra = 2;
    } else if (b == 0xF0) {
      extra = 3, lo = 0x90;
    } else if (b >= 0xF1 && b <= 0xF3) {
      extra = 3;
    } else if (b == 0xF4) {
      extra = 3, hi = 0x8F;
    } else {
      return false;
    }
    // A sequence cut off by the end fails here, before p[1] is read.
    if (static_cast<std::size_t>(end - p) <= extra) return false;
    if (p[1] < lo || p[1] > hi) return false;
    for (std::size_t i = 2; i <= extra; ++i) {
      if (p[i] < 0x80 || p[i] > 0xBF) return false;
    }
    p += extra + 1;
  }
  return true;
}

std::string first_characters(std::string_view text, std::size_t limit) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    // Cuts before the first character past the limit: "aéb" with limit 2 stops at i = 3 and keeps
    // three bytes.
    if (count == limit) return std::string(text.substr(0, i));
    ++count;
  }
  return std::string(text);
}

}  // namespace qm
