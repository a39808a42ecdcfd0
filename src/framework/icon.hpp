// A picture for a window or the tray, as RGBA pixels.
#pragma once

#include <cstdint>
#include <vector>

namespace qm::fw {

struct Icon {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;  // width * height * 4 bytes
};

}  // namespace qm::fw
