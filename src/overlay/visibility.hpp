// When the page's state asks for the native overlay, and when a call keeps it
// away; the presentation exchange and the page-state applier share the rule.
#pragma once

#include "overlay/state.hpp"

namespace qm::overlay {

// The stored snapshot's mode is "conflict", "tarn_call" or "meeting_recording".
bool is_visible_mode(const OverlayInner& inner);

// False while a call has the screen: window `main` is in front with the page's
// call expanded, or window `main` serves as the call's panel.
bool is_not_call(const OverlayInner& inner);

}  // namespace qm::overlay
