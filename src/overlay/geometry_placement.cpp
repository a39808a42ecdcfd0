/*
 * Computes the physical rectangles of the overlay window and of the side panel, and checks the
 * page's pill report before its numbers are used. The rectangle functions take plain values, scale
 * CSS lengths to physical pixels and return none for input they cannot place. The bottom of the
 * compact bar becomes the edge that the side panel starts below. A pill passes two stages:
 * read_pill_receipt checks which window, account and snapshot it belongs to, and
 * anchor_overlay_rect then checks its geometry. No state is kept between calls.
 */
#include "overlay/geometry_placement.hpp"

#include <algorithm>
#include <cmath>

#include "overlay/geometry_json.hpp"
#include "overlay/geometry_units.hpp"

namespace qm::overlay::geometry {

namespace {

constexpr std::uint32_t smallest_work_area = 32;
constexpr double pill_width = 350;
constexpr double pill_height = 56;
// Room around the pill on each side. 350 + 2 * 8 = 366 and 56 + 2 * 8 = 72, which are the default
// overlay width and height, so these values have to change together.
constexpr double anchor_inset = 8;
// Slack at the right and bottom edges only: a pill ending 0.5 CSS pixels past the viewport is
// still accepted, one starting before its left or top is not.
constexpr double pill_overhang = 0.5;
constexpr double anchor_min_height = 72;
constexpr double anchor_max_height = 720;
// A double holds both int32 limits exactly, so a position can be range-checked before it is
// rounded and converted.
constexpr double i32_min_as_double = -2147483648.0;
constexpr double i32_max_as_double = 2147483647.0;

// a - b, stopping at 0.
std::uint64_t minus(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

// NaN makes every ordered comparison false, so it would slip through checks of the form "too
// small, return none"; this test has to come before them.
bool finite_rect(const CssRect& r) {
  return std::isfinite(r.left) && std::isfinite(r.top) && std::isfinite(r.width) && std::isfinite(r.height);
}

// json::get reads a missing key as null, so a missing key equals null.
bool equal_or_both_null(const json::Value& a, const json::Value& b) { return json::exact_equal(a, b); }

// The NativeLayout's kind against the snapshot it must belong to.
bool kind_matches_snapshot(const json::Value& layout, const json::Value& snapshot) {
  // Each kind pairs with one snapshot mode, and an identifier the kind does not use must be null:
  // the controller epoch for a meeting, both session and epoch for a shortcut. An unknown kind
  // matches nothing.
  const json::Value& kind = json::get(layout, "kind");
  const json::Value& mode = json::get(snapshot, "mode");
  const json::Value& session = json::get(layout, "sessionId");
  const json::Value& epoch = json::get(layout, "controllerEpoch");
  if (is_string_equal(kind, "call")) {
    const json::Value& call = json::get(snapshot, "call");
    return is_string_equal(mode, "tarn_call") && equal_or_both_null(session, json::get(call, "sessionId")) &&
           equal_or_both_null(epoch, json::get(call, "controllerEpoch"));
  }
  if (is_string_equal(kind, "meeting")) {
    const json::Value& meeting = json::get(snapshot, "meeting");
    return is_string_equal(mode, "meeting_recording") &&
           equal_or_both_null(session, json::get(meeting, "sessionId")) && epoch.is_null();
  }
  if (is_string_equal(kind, "shortcut")) {
    return is_string_equal(mode, "ready") && session.is_null() && epoch.is_null();
  }
  return false;
}

}  // namespace

double overlay_width(double requested_width) {
  // Negative values and NaN also fail this comparison and take the default; infinity passes
  // through and is refused by compact_overlay_rect.
  return requested_width > 0 ? requested_width : default_overlay_width;
}

double overlay_height(double requested_height) {
  return requested_height > 0 ? requested_height : default_overlay_height;
}

// Centres the bar horizontally and puts it 58 CSS pixels below the top of the work area, shrinking
// and raising it when room is short. For a 1920 by 1040 work area at 0,0 and scale 1.25, a 366 by
// 72 bar becomes 458 by 90 (457.5 raised) at x (1920 - 458) / 2 = 731 and y 73 (72.5 rounded).
std::optional<fw::PhysicalRect> compact_overlay_rect(const fw::Monitor& monitor, double width, double height) {
  const double s = monitor.scale_factor;
  const fw::PhysicalRect& work = monitor.work_area;
  const std::uint64_t w = work.size.width;
  const std::uint64_t h = work.size.height;
  if (!usable_scale(s) || w < smallest_work_area || h < smallest_work_area || !std::isfinite(width) ||
      !std::isfinite(height)) {
    return std::nullopt;
  }
  const std::uint64_t m = std::max<std::uint64_t>(rounded_length(physical_from_css(12, s)), 1);
  // Leaves at least one pixel between the margins, so the unsigned h - 2 * m and w - 2 * m below
  // cannot wrap. A 32 pixel side passes at scale 1 (2 * 12 = 24) but not at scale 2 (48).
  if (2 * m >= std::min(w, h)) return std::nullopt;

  const std::uint64_t bar_height = std::max<std::uint64_t>(
      std::min<std::uint64_t>(raised_length(physical_from_css(std::clamp(height, 56.0, 720.0), s)), h - 2 * m), 1);
  // The lower margin wins over the 58 pixel offset. With h = 100 at scale 1 the bar is 72 high, so
  // the offset drops to 100 - 72 - 12 = 16.
  const std::uint64_t top_offset = std::min<std::uint64_t>(
      std::max<std::uint64_t>(rounded_length(physical_from_css(58, s)), m), minus(minus(h, bar_height), m));
  const std::uint64_t bar_width = std::max<std::uint64_t>(
      std::min<std::uint64_t>(raised_length(physical_from_css(std::clamp(width, 200.0, 640.0), s)), w - 2 * m), 1);
  const std::uint64_t left_offset = minus(w, bar_width) / 2;

  fw::PhysicalRect rect;
  rect.position.x = saturating_sum(work.position.x, static_cast<std::int64_t>(left_offset));
  rect.position.y = saturating_sum(work.position.y, static_cast<std::int64_t>(top_offset));
  rect.size.width = static_cast<std::uint32_t>(bar_width);
  rect.size.height = static_cast<std::uint32_t>(bar_height);
  return rect;
}

std::optional<std::int32_t> chat_panel_edge(const fw::Monitor& monitor, double requested_width) {
  // The height is fixed at the default, so the edge stays put when the overlay itself grows
  // taller. At scale 1 with ample room it is 58 + 72 = 130 below the top of the work area.
  auto bar = compact_overlay_rect(monitor, std::max(requested_width, default_overlay_width), default_overlay_height);
  if (!bar) return std::nullopt;
  return saturating_sum(bar->position.y, bar->size.height);
}

std::optional<fw::PhysicalRect> anchor_overlay_rect(double inner_x, double inner_y, double scale, const CssRect& pill,
                                                    const CssRect& viewport, double height) {
  if (!std::isfinite(inner_x) || !std::isfinite(inner_y) || !std::isfinite(scale) || !finite_rect(pill) ||
      !finite_rect(viewport) || !std::isfinite(height)) {
    return std::nullopt;
  }
  if (pill.left < viewport.left || pill.top < viewport.top) return std::nullopt;
  if (!(scale > 0 && scale <= 16)) return std::nullopt;
  // Exact comparison on purpose: the window size below is built for this one pill size, so another
  // size cannot be covered correctly.
  if (pill.width != pill_width || pill.height != pill_height) return std::nullopt;
  if (!(viewport.width > 0 && viewport.height > 0)) return std::nullopt;
  if (pill.left + pill_width > viewport.left + viewport.width + pill_overhang) return std::nullopt;
  if (pill.top + pill_height > viewport.top + viewport.height + pill_overhang) return std::nullopt;
  if (height < anchor_min_height || height > anchor_max_height) return std::nullopt;

  // The inset is scaled and the window's inner position added before the single rounding. With
  // inner_x 100, scale 1.25 and a pill at left 20, x is (20 - 8) * 1.25 + 100 = 115.
  const double fx = physical_from_css(pill.left - anchor_inset, scale) + inner_x;
  const double fy = physical_from_css(pill.top - anchor_inset, scale) + inner_y;
  // Out of range means no placement; rounding would limit the value to int32 and put the window
  // somewhere other than over the pill.
  if (fx < i32_min_as_double || fx > i32_max_as_double || fy < i32_min_as_double || fy > i32_max_as_double) return std::nullopt;

  fw::PhysicalRect rect;
  rect.position.x = rounded_position(fx);
  rect.position.y = rounded_position(fy);
  rect.size.width = raised_length(physical_from_css(default_overlay_width, scale));
  // Extra height extends downwards, because the top position depends on the pill alone.
  rect.size.height = raised_length(physical_from_css(height, scale));
  return rect;
}

// Right-aligned with a margin of 16 CSS pixels. For a 1920 by 1040 work area at 0,0, scale 1 and
// edge 130, the panel runs from y 146 to 1024 (878 high) and is 420 wide at x 1920 - 420 - 16 =
// 1484.
std::optional<fw::PhysicalRect> side_panel_rect(const fw::Monitor& monitor, std::int32_t edge) {
  const double s = monitor.scale_factor;
  if (!std::isfinite(s) || !(s > 0)) return std::nullopt;
  const fw::PhysicalRect& work = monitor.work_area;
  const std::int64_t m = rounded_length(physical_from_css(16, s));
  const std::int64_t w = work.size.width;
  const std::int32_t bottom = saturating_sum(saturating_sum(work.position.y, work.size.height), -m);
  // The second operand keeps the panel inside the work area even when the given edge lies above
  // it.
  const std::int32_t top = std::max(saturating_sum(edge, m), saturating_sum(work.position.y, m));
  if (top >= bottom) return std::nullopt;

  const std::int64_t room = std::max<std::int64_t>(w - 2 * m, 0);
  // A narrow work area shrinks the panel to the room between the margins: 300 pixels at scale 1
  // give 268. The width never falls below 1, even with no room left.
  const std::int64_t width = std::max<std::int64_t>(1, std::min<std::int64_t>(rounded_length(physical_from_css(420, s)), room));
  const std::int64_t left_offset = std::max<std::int64_t>(w - width - m, 0);

  fw::PhysicalRect rect;
  rect.position.x = saturating_sum(work.position.x, left_offset);
  rect.position.y = top;
  rect.size.width = static_cast<std::uint32_t>(width);
  rect.size.height = static_cast<std::uint32_t>(static_cast<std::int64_t>(bottom) - top);
  return rect;
}

// Checks types only. Signs, finiteness and fit are left to the code that uses the rectangle.
std::optional<CssRect> read_css_rect(const json::Value& value) {
  const json::Value& left = json::get(value, "left");
  const json::Value& top = json::get(value, "top");
  const json::Value& width = json::get(value, "width");
  const json::Value& height = json::get(value, "height");
  if (!left.is_number() || !top.is_number() || !width.is_number() || !height.is_number()) return std::nullopt;
  return CssRect{left.get<double>(), top.get<double>(), width.get<double>(), height.get<double>()};
}

std::optional<PillReceipt> read_pill_receipt(const PillFacts& facts) {
  if (!facts.native_layout || !facts.snapshot) return std::nullopt;
  const json::Value& layout = *facts.native_layout;
  if (!is_integer_one(json::get(layout, "version"))) return std::nullopt;
  if (!is_string_equal(json::get(layout, "windowLifetime"), facts.window_lifetime)) return std::nullopt;

  const json::Value& actor = json::get(layout, "actorId");
  // With no account known, a layout that names one as a string is refused, so signed-out state
  // never takes over an account's pill.
  const bool same_actor = facts.actor_id ? is_string_equal(actor, *facts.actor_id) : !actor.is_string();
  if (!same_actor) return std::nullopt;
  if (!kind_matches_snapshot(layout, *facts.snapshot)) return std::nullopt;

  const json::Value& receipt = json::get(layout, "receipt");
  if (!is_string_equal(json::get(receipt, "coordinateSpace"), "webview-client-css-pixels")) return std::nullopt;
  // The revision only has to be valid; its value is not passed on.
  if (!revision_of(json::get(receipt, "revision"))) return std::nullopt;

  auto pill = read_css_rect(json::get(receipt, "rect"));
  auto viewport = read_css_rect(json::get(receipt, "viewport"));
  if (!pill || !viewport) return std::nullopt;
  return PillReceipt{*pill, *viewport};
}

}  // namespace qm::overlay::geometry
