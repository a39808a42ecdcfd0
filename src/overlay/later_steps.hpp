// Call points of the applier and the reset whose work belongs to the overlay's
// placement and the managed chat layout. Until those are built they do nothing
// and report nothing.
#pragma once

#include "common/json.hpp"
#include "common/result.hpp"
#include "framework/app.hpp"

namespace qm::overlay {

// Applies the page's managed chat layout to window `main`.
void apply_managed_chat_layout(fw::AppHandle& app, const json::Value& native_chat_layout);
void publish_chat_layout_frame(fw::AppHandle& app);
// Whether the page's chat layout is the one of the current frame.
bool match_native_chat_layout(fw::AppHandle& app, const json::Value& native_chat_layout);

// Places window `tarn-overlay`: true when it found a place.
Result<bool> relayout_from_presentation(fw::AppHandle& app);

}  // namespace qm::overlay
