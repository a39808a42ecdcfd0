/*
 * Wraps the compiled-in pixel bytes as an icon, copying them into a new vector on each call.
 */
#include "config/icon.hpp"

#include <cstdint>

namespace qm::config {

namespace {
constexpr std::uint8_t icon_rgba[] = {
#include "config/icon_rgba.inc"
};
static_assert(sizeof(icon_rgba) == 32 * 32 * 4, "the default icon is 32x32 RGBA");
}  // namespace

fw::Icon default_window_icon() {
  return fw::Icon{32, 32, std::vector<std::uint8_t>(std::begin(icon_rgba), std::end(icon_rgba))};
}

}  // namespace qm::config
