// Window `main` as the chat panel that the page lays out: the page's layout
// request applied to the window, and the chat frame that tells the page its
// canvas, the window's rectangle and the revision last accepted.
#pragma once

#include "common/json.hpp"
#include "framework/app.hpp"
#include "overlay/state.hpp"

namespace qm::overlay {

// Main thread. Moves window `main` to the page's layout when it belongs to
// the frame now presented and fits the canvas; anything else moves nothing.
void apply_managed_chat_layout(fw::AppHandle& app, const json::Value& native_chat_layout);

// Main thread. Sends the chat frame when it differs from the last one sent.
void publish_chat_layout_frame(fw::AppHandle& app);

// Whether the page's chat layout is the one of the current frame; the first
// form with the overlay's lock held.
bool match_native_chat_layout(const OverlayInner& inner, const json::Value& native_chat_layout,
                              const std::string& window_lifetime);
bool match_native_chat_layout(fw::AppHandle& app, const json::Value& native_chat_layout);

}  // namespace qm::overlay
