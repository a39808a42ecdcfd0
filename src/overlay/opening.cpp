#include "overlay/opening.hpp"

namespace qm::overlay {

// The overlay window and its state come with the overlay itself; until then
// there is nothing to open or to reset.
void open_tarn_overlay(fw::AppHandle&, bool) {}

void reset_overlay_for_page_change(fw::AppHandle&) {}

}  // namespace qm::overlay
