/*
 * Reads the overlay record without locking, so callers must already hold its lock.
 */
#include "overlay/visibility.hpp"

namespace qm::overlay {

bool is_visible_mode(const OverlayInner& inner) {
  // Without a snapshot no mode is known, and the overlay is not asked for.
  if (!inner.snapshot) return false;
  const std::string* mode = json::get_string(*inner.snapshot, "mode");
  return mode && (*mode == "conflict" || *mode == "tarn_call" || *mode == "meeting_recording");
}

bool is_not_call(const OverlayInner& inner) {
  if (inner.main_front && json::get_bool(inner.presentation, "callExpanded") == true) return false;
  return !(inner.saved_main_frame && inner.saved_main_frame->kind == "call");
}

}  // namespace qm::overlay
