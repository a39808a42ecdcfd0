/*
 * Turns 8 random bytes into a name with 16 hexadecimal digits, high half first (0x3f gives "3f"),
 * or returns their error.
 */
#include "os/staging_name.hpp"

#include <array>
#include <cstdint>

namespace qm::os {

Result<std::string> staging_name(Os& os) {
  std::array<std::uint8_t, 8> bytes{};
  if (auto filled = os.random_bytes(bytes); !filled) return filled.error();
  std::string name = ".quillmar-";
  for (const auto b : bytes) {
    name += "0123456789abcdef"[b >> 4];
    name += "0123456789abcdef"[b & 15];
  }
  return name + ".part";
}

}  // namespace qm::os
