// Window `main` as the chat panel laid out by the page: the canvas offered to
// the page (the work area below the compact bar, less a margin), its id, the
// managed host block of the chat frame, and the mapping of the page's layout
// request back to a physical rectangle. Plain values only; the wiring reads
// the window and the overlay's state and applies the result.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/json.hpp"
#include "framework/geometry.hpp"
#include "overlay/geometry_placement.hpp"

namespace qm::overlay::geometry {

inline constexpr double layout_fit_tolerance = 0.001;  // CSS pixels

// The work area below edge, less a margin of 16 times the scale (at least 1).
std::optional<fw::PhysicalRect> maximum_viewport_rect(const fw::Monitor& monitor, std::int32_t edge);

// "x:y:width:height:scale", the scale in its shortest decimal form (1, 1.25).
std::string format_canvas_id(const fw::PhysicalRect& canvas, double scale);

// The page's rectangle in canvas CSS pixels to a physical window rectangle
// inside the canvas; none for NaN, infinite, negative, empty or oversized values.
std::optional<fw::PhysicalRect> map_layout_rect(const fw::Monitor& monitor, std::int32_t edge, const CssRect& rect);

// What the overlay's state knows of the frame now presented in window `main`.
struct ChatFrameFacts {
  std::string window_lifetime;
  bool chat_confirmed = false;
  bool saved_frame_is_chat = false;  // saved_main_frame present with kind "chat"
  std::uint64_t frame_epoch = 0;
  std::optional<std::string> presented_frame_id;
  std::optional<std::string> pending_frame_id;
  std::optional<std::string> actor_id;
};

// The page's NativeChatLayout belongs to the frame now presented.
bool match_native_chat_layout(const ChatFrameFacts& facts, const json::Value& layout);

// The layout's revision (an integer of at least 1).
std::optional<std::uint64_t> layout_revision(const json::Value& layout);

struct MappedChatLayout {
  std::string canvas_id;
  fw::PhysicalRect rect;
  double scale = 1;
};

// The physical rectangle for a matched layout on this monitor: none unless
// its canvasId is this monitor's canvas and its rect fits that canvas.
std::optional<MappedChatLayout> map_native_chat_layout(const fw::Monitor& monitor, double requested_width,
                                                       const json::Value& layout);

// The minimum size set with a layout: the rectangle in logical pixels, at most 320 by 56.
fw::LogicalSize layout_minimum_size(const fw::PhysicalRect& rect, double scale);

// The window sits where the toolkit puts a request for `layout`. At a whole
// scale above 1 windows are placed in logical pixels, so a physical value
// lands on the grid of that many pixels (positions to the nearest point,
// sizes up); elsewhere only the exact rectangle counts.
bool reached_on_grid(const fw::PhysicalRect& window, const fw::PhysicalRect& layout, double scale);

// The canvas of window `main`'s monitor and the side panel below the same edge.
struct ChatCanvas {
  fw::PhysicalRect canvas;
  fw::PhysicalRect side;
  std::string id;
  double scale = 1;
};

std::optional<ChatCanvas> chat_canvas(const fw::Monitor& monitor, double requested_width);

// The chat frame's `managedHost` block; window outer position and inner size
// are physical, accepted_revision 0 when no accepted layout matches.
json::Value managed_host_block(const ChatCanvas& canvas, fw::PhysicalPosition outer, fw::PhysicalSize inner,
                               std::uint64_t accepted_revision);

// The chat NativeFrame sent to window `main` with that block.
json::Value chat_native_frame(const std::string& window_lifetime, std::uint64_t frame_epoch, const std::string& frame_id,
                              json::Value managed_host);

}  // namespace qm::overlay::geometry
