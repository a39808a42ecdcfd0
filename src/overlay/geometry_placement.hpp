// Where window `tarn-overlay` goes: a compact bar near the top centre of a
// monitor, or exactly over the pill the page reserved for it; and the side
// panel that window `main` becomes. Plain values in, rectangles out: the
// window calls that apply them live with the overlay's state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/json.hpp"
#include "framework/geometry.hpp"

namespace qm::overlay::geometry {

// In CSS pixels of window `main`'s webview client area.
struct CssRect {
  double left = 0;
  double top = 0;
  double width = 0;
  double height = 0;
  bool operator==(const CssRect&) const = default;
};

inline constexpr double default_overlay_width = 366;
inline constexpr double default_overlay_height = 72;

// The overlay's size in CSS pixels: what its page asked for, 0 meaning not asked.
double overlay_width(double requested_width);
double overlay_height(double requested_height);

// Width and height in CSS pixels; none when the monitor cannot hold a bar.
std::optional<fw::PhysicalRect> compact_overlay_rect(const fw::Monitor& monitor, double width, double height);

// The bottom of the compact bar that the chat panel starts below: the bar of
// max(requested_width, 366) by 72. None without a bar.
std::optional<std::int32_t> chat_panel_edge(const fw::Monitor& monitor, double requested_width);

// The overlay window over the page's pill; inner x and y are window `main`'s
// inner position (physical), scale its scale factor, height in CSS pixels.
std::optional<fw::PhysicalRect> anchor_overlay_rect(double inner_x, double inner_y, double scale, const CssRect& pill,
                                                    const CssRect& viewport, double height);

// Window `main` as the side panel on the right of the work area, below edge.
std::optional<fw::PhysicalRect> side_panel_rect(const fw::Monitor& monitor, std::int32_t edge);

// All four of left, top, width and height must be JSON numbers.
std::optional<CssRect> read_css_rect(const json::Value& value);

// What the overlay's state knows when it asks for the anchored placement.
struct PillFacts {
  const json::Value* native_layout = nullptr;  // the page's NativeLayout, when any
  const json::Value* snapshot = nullptr;       // the page's DesktopSnapshot, when any
  std::string window_lifetime;
  std::optional<std::string> actor_id;
};

struct PillReceipt {
  CssRect pill;
  CssRect viewport;
};

// The pill and viewport of a NativeLayout that belongs to this window
// lifetime, this account and the snapshot's call, recording or ready state;
// none for anything else.
std::optional<PillReceipt> read_pill_receipt(const PillFacts& facts);

}  // namespace qm::overlay::geometry
