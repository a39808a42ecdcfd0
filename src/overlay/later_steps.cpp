#include "overlay/later_steps.hpp"

namespace qm::overlay {

void apply_managed_chat_layout(fw::AppHandle&, const json::Value&) {}

void publish_chat_layout_frame(fw::AppHandle&) {}

bool match_native_chat_layout(fw::AppHandle&, const json::Value&) { return false; }

// No placement yet: the overlay window is kept hidden.
Result<bool> relayout_from_presentation(fw::AppHandle&) { return false; }


}  // namespace qm::overlay
