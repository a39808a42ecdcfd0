/*
 * Takes the window's frame off the work area, then fits the inner size into what is left: kept if
 * it fits, else shrunk in proportion. The minimum size is worked out from that result. A kept
 * window moves just as far as needed; a shrunk one is centred.
 */
#include "shell/work_area_fit.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/window_minimum.hpp"

namespace qm::shell {

namespace {
constexpr std::int64_t i32_max = std::numeric_limits<std::int32_t>::max();
}  // namespace

std::optional<WorkAreaFit> fit_window_to_work_area(const WorkArea& area, const WindowGeometry& w) {
  const std::uint64_t a = w.inner_width, b = w.inner_height;
  const double s = w.scale;
  if (a == 0 || b == 0 || !std::isfinite(s) || !(s > 0)) return std::nullopt;

  // An outer size below the inner one counts as no frame; the unsigned difference would wrap.
  const std::uint64_t frame_x = w.outer_width >= a ? w.outer_width - a : 0;
  const std::uint64_t frame_y = w.outer_height >= b ? w.outer_height - b : 0;
  if (area.width < frame_x || area.height < frame_y) return std::nullopt;
  const std::uint64_t l = area.width - frame_x, o = area.height - frame_y;
  if (l == 0 || o == 0) return std::nullopt;

  std::uint64_t width = 0, height = 0;
  // Factors stay below 2^32, so the products fit in 64 bits. Example: an inner 3000 x 2000 with
  // 1904 x 1001 free gives 3,003,000 < 3,808,000, so the height is 1001 and the width 3000 * 1001
  // / 2000 = 1501.
  const bool kept = a <= l && b <= o;
  if (kept) {
    width = a;
    height = b;
  } else if (a * o < b * l) {
    height = o;
    width = std::max<std::uint64_t>(1, a * o / b);
  } else {
    width = l;
    height = std::max<std::uint64_t>(1, b * l / a);
  }

  WorkAreaFit fit;
  fit.width = static_cast<std::uint32_t>(width);
  fit.height = static_cast<std::uint32_t>(height);
  const MinimumSize minimum = design_minimum_size(l, o, s, fit.width, fit.height);
  fit.min_width = minimum.width;
  fit.min_height = minimum.height;

  const std::int64_t X = area.x, Y = area.y;
  if (kept) {
    const std::int64_t e = w.outer_x, f = w.outer_y;
    // The sum can pass the 32-bit range, hence the 64-bit arithmetic and the clamp below.
    const std::int64_t max_x = X + static_cast<std::int64_t>(l - width);
    const std::int64_t max_y = Y + static_cast<std::int64_t>(o - height);
    const std::int64_t x = e < X ? X : std::min(e, max_x);
    const std::int64_t y = f < Y ? Y : std::min(f, max_y);
    fit.x = static_cast<std::int32_t>(std::clamp<std::int64_t>(x, X, i32_max));
    fit.y = static_cast<std::int32_t>(std::clamp<std::int64_t>(y, Y, i32_max));
  } else {
    fit.x = static_cast<std::int32_t>(std::min<std::int64_t>(X + static_cast<std::int64_t>((l - width) / 2), i32_max));
    fit.y = static_cast<std::int32_t>(std::min<std::int64_t>(Y + static_cast<std::int64_t>((o - height) / 2), i32_max));
  }
  return fit;
}

}  // namespace qm::shell
