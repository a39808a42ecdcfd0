// The one place where lengths cross between the page's CSS pixels, the
// window's logical pixels and the monitor's physical pixels. The webview is
// never zoomed, so a CSS pixel of window `main` is one of its logical pixels;
// a physical length is a logical one times the monitor's scale factor.
#pragma once

#include <cstdint>
#include <optional>

namespace qm::overlay::geometry {

// Finite, above 0 and at most 16.
bool usable_scale(double scale);

// Unrounded: the caller picks the rounding its field needs.
double physical_from_css(double css, double scale);
// Also the logical length: CSS and logical pixels are the same unit here.
double css_from_physical(double physical, double scale);

// Positions: nearest integer, halves away from zero, limited to int32.
std::int32_t rounded_position(double physical);
// Sizes: the next integer up, limited to uint32 (NaN and negatives give 0).
std::uint32_t raised_length(double physical);
// Margins: nearest integer, halves away from zero, limited to uint32.
std::uint32_t rounded_length(double physical);

// a + b when it fits int32, else none.
std::optional<std::int32_t> checked_sum(std::int64_t a, std::int64_t b);
// a + b limited to int32.
std::int32_t saturating_sum(std::int64_t a, std::int64_t b);

}  // namespace qm::overlay::geometry
