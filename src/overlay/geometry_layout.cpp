/*
 * Converts chat layouts between the page's CSS pixels and the monitor's physical pixels. Both
 * directions rest on one canvas, the work area less a margin and below a given edge, whose id text
 * lets the page and the native side check that they mean the same one. For a layout from the page,
 * match_native_chat_layout checks whom and which frame it is for, and map_native_chat_layout
 * checks its canvas and gives the window rectangle. For the page, chat_canvas and
 * managed_host_block describe the canvas and the window's present place in it. The functions keep
 * no state, and the geometry ones answer nothing when a value does not fit.
 */
#include "overlay/geometry_layout.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include "overlay/geometry_json.hpp"
#include "overlay/geometry_units.hpp"

namespace qm::overlay::geometry {

namespace {

// Margins from this value up are refused before any 32-bit coordinate is worked out.
constexpr std::int64_t two_to_31 = std::int64_t{1} << 31;

std::string shortest_decimal(double value) {
  std::array<char, 64> buffer{};
  // Fixed notation without a precision is the shortest text that reads back
  // as the same double, with no fraction part when it is whole.
  auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed);
  // A number too long for the buffer gives an empty text.
  if (error != std::errc()) return std::string();
  return std::string(buffer.data(), end);
}

// A length in CSS pixels of the canvas; not finite is sent as null.
json::Value css_length(double physical, double scale) {
  const double css = css_from_physical(physical, scale);
  return std::isfinite(css) ? json::Value(css) : json::Value(nullptr);
}

}  // namespace

// Takes a margin of 16 CSS pixels from each side and starts below the lower of the work area's top
// and the edge. A work area of 1920 by 1040 at 0,0 with scale 1.5 and edge 60 has a margin of 24:
// the canvas starts at 24,84 and measures 1872 by 932.
std::optional<fw::PhysicalRect> maximum_viewport_rect(const fw::Monitor& monitor, std::int32_t edge) {
  const double s = monitor.scale_factor;
  if (!usable_scale(s)) return std::nullopt;
  const fw::PhysicalRect& work = monitor.work_area;
  // At least one pixel, even where a small scale rounds the margin to 0.
  const std::int64_t m = std::max<std::int64_t>(rounded_length(physical_from_css(16, s)), 1);
  const std::int64_t w = work.size.width;
  const std::int64_t h = work.size.height;
  // The area must be larger than both margins together, which keeps the unsigned width below above
  // zero.
  if (m >= two_to_31 || w <= 2 * m || h <= 2 * m) return std::nullopt;

  auto x = checked_sum(work.position.x, m);
  auto work_top = checked_sum(work.position.y, m);
  auto edge_top = checked_sum(edge, m);
  auto work_bottom = checked_sum(work.position.y, h);
  if (!x || !work_top || !edge_top || !work_bottom) return std::nullopt;
  auto bottom = checked_sum(*work_bottom, -m);
  if (!bottom) return std::nullopt;
  // The larger y wins, so the canvas clears both the work area's top margin and the edge.
  const std::int32_t top = std::max(*work_top, *edge_top);
  // A low edge can use up the whole height even though the work area itself is tall enough.
  if (*bottom <= top) return std::nullopt;

  fw::PhysicalRect canvas;
  canvas.position = {*x, top};
  canvas.size.width = static_cast<std::uint32_t>(w - 2 * m);
  canvas.size.height = static_cast<std::uint32_t>(static_cast<std::int64_t>(*bottom) - top);
  return canvas;
}

std::string format_canvas_id(const fw::PhysicalRect& canvas, double scale) {
  // The example canvas of maximum_viewport_rect gives "24:84:1872:932:1.5". A change of place,
  // size or scale changes the text, so a layout made for an earlier canvas no longer matches.
  return std::to_string(canvas.position.x) + ":" + std::to_string(canvas.position.y) + ":" +
         std::to_string(canvas.size.width) + ":" + std::to_string(canvas.size.height) + ":" + shortest_decimal(scale);
}

// Refuses a rectangle that does not fit the canvas instead of moving it. At scale 1.5 on a canvas
// from x 24 with width 1872, left 1000 and width 248 become x 1524 and width 372, which ends
// exactly at the right edge, 1896.
std::optional<fw::PhysicalRect> map_layout_rect(const fw::Monitor& monitor, std::int32_t edge, const CssRect& rect) {
  if (!std::isfinite(rect.left) || !std::isfinite(rect.top) || !std::isfinite(rect.width) ||
      !std::isfinite(rect.height)) {
    return std::nullopt;
  }
  if (!(rect.left >= 0 && rect.top >= 0 && rect.width > 0 && rect.height > 0)) return std::nullopt;
  auto canvas = maximum_viewport_rect(monitor, edge);
  if (!canvas) return std::nullopt;
  const double s = monitor.scale_factor;
  // The tolerance admits small rounding differences in the page's numbers; the cut to the canvas
  // below removes any overhang they cause.
  if (rect.left + rect.width > css_from_physical(canvas->size.width, s) + layout_fit_tolerance ||
      rect.top + rect.height > css_from_physical(canvas->size.height, s) + layout_fit_tolerance) {
    return std::nullopt;
  }

  auto x = checked_sum(canvas->position.x, rounded_position(physical_from_css(rect.left, s)));
  auto y = checked_sum(canvas->position.y, rounded_position(physical_from_css(rect.top, s)));
  if (!x || !y) return std::nullopt;
  // Worked out in 64 bits, since the sum of a position and a size may not fit in 32.
  const std::int64_t right = static_cast<std::int64_t>(canvas->position.x) + canvas->size.width;
  const std::int64_t bottom = static_cast<std::int64_t>(canvas->position.y) + canvas->size.height;
  // Lengths are raised, so they can pass the canvas by a little; the inner limit cuts them at its
  // edge and the outer one stops them going negative.
  const std::int64_t width =
      std::max<std::int64_t>(std::min<std::int64_t>(raised_length(physical_from_css(rect.width, s)), right - *x), 0);
  const std::int64_t height =
      std::max<std::int64_t>(std::min<std::int64_t>(raised_length(physical_from_css(rect.height, s)), bottom - *y), 0);
  // A thin rectangle at the very edge can lose all its width or height to the cut.
  if (width == 0 || height == 0) return std::nullopt;

  fw::PhysicalRect mapped;
  mapped.position = {*x, *y};
  mapped.size.width = static_cast<std::uint32_t>(width);
  mapped.size.height = static_cast<std::uint32_t>(height);
  return mapped;
}

// Tests only whether the layout belongs to the chat frame now presented and confirmed; the
// rectangle and canvas are left to map_native_chat_layout.
bool match_native_chat_layout(const ChatFrameFacts& facts, const json::Value& layout) {
  if (!is_integer_one(json::get(layout, "version"))) return false;
  if (!is_string_equal(json::get(layout, "coordinateSpace"), "native-monitor-canvas-css-pixels")) return false;
  if (!is_string_equal(json::get(layout, "windowLifetime"), facts.window_lifetime)) return false;
  if (!facts.chat_confirmed || !facts.saved_frame_is_chat) return false;
  // A missing, negative or fractional epoch reads as nothing and so equals no epoch.
  if (non_negative_integer(json::get(layout, "frameEpoch")) != facts.frame_epoch) return false;

  const json::Value& frame_id = json::get(layout, "frameId");
  if (!frame_id.is_string() || !facts.presented_frame_id) return false;
  const auto& id = frame_id.get_ref<const std::string&>();
  // The same rule as optional_id_matches: a different pending id means that a newer control is
  // about to take the window.
  if (*facts.presented_frame_id != id || (facts.pending_frame_id && *facts.pending_frame_id != id)) return false;

  // Without a known actor no layout matches.
  if (!facts.actor_id || !is_string_equal(json::get(layout, "actorId"), *facts.actor_id)) return false;
  // Any revision from 1 up passes; whether it is newer than the last accepted one is not decided
  // here.
  return revision_of(json::get(layout, "revision")).has_value();
}

std::optional<std::uint64_t> layout_revision(const json::Value& layout) {
  return revision_of(json::get(layout, "revision"));
}

std::optional<MappedChatLayout> map_native_chat_layout(const fw::Monitor& monitor, double requested_width,
                                                       const json::Value& layout) {
  // The canvas is worked out again from the monitor and width given now, so the id comparison
  // below catches a layout measured against older values.
  auto edge = chat_panel_edge(monitor, requested_width);
  if (!edge) return std::nullopt;
  auto canvas = maximum_viewport_rect(monitor, *edge);
  if (!canvas) return std::nullopt;
  std::string id = format_canvas_id(*canvas, monitor.scale_factor);
  if (!is_string_equal(json::get(layout, "canvasId"), id)) return std::nullopt;
  auto css = read_css_rect(json::get(layout, "rect"));
  if (!css) return std::nullopt;
  auto rect = map_layout_rect(monitor, *edge, *css);
  if (!rect) return std::nullopt;
  return MappedChatLayout{std::move(id), *rect, monitor.scale_factor};
}

// The limits of 320 and 56 give way to a smaller rectangle: 600 by 200 physical pixels at scale 2
// is 300 by 100, so the minimum becomes 300 by 56.
fw::LogicalSize layout_minimum_size(const fw::PhysicalRect& rect, double scale) {
  return {std::min(css_from_physical(rect.size.width, scale), 320.0),
          std::min(css_from_physical(rect.size.height, scale), 56.0)};
}

// The canvas and the side panel come from the same edge; if either is missing, there is no result
// at all.
std::optional<ChatCanvas> chat_canvas(const fw::Monitor& monitor, double requested_width) {
  auto edge = chat_panel_edge(monitor, requested_width);
  if (!edge) return std::nullopt;
  auto canvas = maximum_viewport_rect(monitor, *edge);
  auto side = side_panel_rect(monitor, *edge);
  if (!canvas || !side) return std::nullopt;
  return ChatCanvas{*canvas, *side, format_canvas_id(*canvas, monitor.scale_factor), monitor.scale_factor};
}

// The reverse of map_layout_rect: the window's place is given relative to the canvas. With the
// canvas at x 24 and the window at 39, scale 1.5 gives a left of 10. The position is the outer
// one, the size the inner one.
json::Value managed_host_block(const ChatCanvas& chat, fw::PhysicalPosition outer, fw::PhysicalSize inner,
                               std::uint64_t accepted_revision) {
  const double s = chat.scale;
  const auto& canvas = chat.canvas;
  // Subtracted in 64 bits, because two far apart 32-bit coordinates could overflow.
  const double left = static_cast<double>(static_cast<std::int64_t>(outer.x) - canvas.position.x);
  const double top = static_cast<double>(static_cast<std::int64_t>(outer.y) - canvas.position.y);
  json::Value block = json::Value::object();
  block["version"] = 1;
  block["canvasId"] = chat.id;
  block["maximumViewport"] = {{"width", css_length(canvas.size.width, s)}, {"height", css_length(canvas.size.height, s)}};
  block["baseWidth"] = css_length(chat.side.size.width, s);
  block["currentRect"] = {{"left", css_length(left, s)},
                          {"top", css_length(top, s)},
                          {"width", css_length(inner.width, s)},
                          {"height", css_length(inner.height, s)}};
  block["acceptedRevision"] = accepted_revision;
  return block;
}

// Has the same fields as the active frame sent by present_overlay, with the managed host block
// added.
json::Value chat_native_frame(const std::string& window_lifetime, std::uint64_t frame_epoch, const std::string& frame_id,
                              json::Value managed_host) {
  return {{"version", 1},           {"active", true},         {"kind", "chat"},
          {"windowLifetime", window_lifetime}, {"frameEpoch", frame_epoch}, {"frameId", frame_id},
          {"managedHost", std::move(managed_host)}};
}

bool reached_on_grid(const fw::PhysicalRect& window, const fw::PhysicalRect& layout, double scale) {
  const bool whole = usable_scale(scale) && scale > 1 && std::floor(scale) == scale;
  const double grid = whole ? scale : 1;
  const auto point = [grid](std::int32_t v) { return rounded_position(v / grid); };
  const auto length = [grid](std::uint32_t v) { return raised_length(v / grid); };
  return point(window.position.x) == point(layout.position.x) && point(window.position.y) == point(layout.position.y) &&
         length(window.size.width) == length(layout.size.width) &&
         length(window.size.height) == length(layout.size.height);
}

}  // namespace qm::overlay::geometry
