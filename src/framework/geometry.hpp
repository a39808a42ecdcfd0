// Sizes, positions and monitors as the framework reports them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace qm::fw {

struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PhysicalSize&) const = default;
};

struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const PhysicalPosition&) const = default;
};

struct LogicalSize {
  double width = 0;
  double height = 0;
  bool operator==(const LogicalSize&) const = default;
};

struct LogicalPosition {
  double x = 0;
  double y = 0;
  bool operator==(const LogicalPosition&) const = default;
};

using Size = std::variant<LogicalSize, PhysicalSize>;
using Position = std::variant<LogicalPosition, PhysicalPosition>;

struct PhysicalRect {
  PhysicalPosition position;
  PhysicalSize size;
  bool operator==(const PhysicalRect&) const = default;
};

// Bounds and work area are in physical pixels.
struct Monitor {
  std::string name;
  PhysicalRect bounds;
  PhysicalRect work_area;
  double scale_factor = 1.0;
  bool operator==(const Monitor&) const = default;
};

// Converts with the given scale factor, rounding positions half away from zero
// and raising sizes to the next integer, clamped to the target field.
PhysicalSize to_physical(const Size& size, double scale_factor);
PhysicalPosition to_physical(const Position& position, double scale_factor);

}  // namespace qm::fw
