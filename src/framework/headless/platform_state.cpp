/*
 * Sets up a fake screen with one monitor and answers lookups on it. Each lookup takes the mutex
 * and returns a copy, so the result stays usable when the monitors change later. The mutex is not
 * recursive, so a caller must not already hold it.
 */
#include "framework/headless/platform_state.hpp"

namespace qm::fw::headless {

PlatformState::PlatformState() {
  Monitor monitor;
  monitor.name = "HEADLESS-1";
  monitor.bounds = {{0, 0}, {1920, 1080}};
  monitor.work_area = {{0, 0}, {1920, 1040}};
  monitor.scale_factor = 1.0;
  monitors.push_back(monitor);
  primary = 0;
}

std::vector<Monitor> PlatformState::all_monitors() const {
  std::lock_guard lock(mutex);
  return monitors;
}

std::optional<Monitor> PlatformState::primary_monitor() const {
  std::lock_guard lock(mutex);
  // primary is an index kept apart from the list, so one past the end counts as no primary.
  if (!primary || *primary >= monitors.size()) return std::nullopt;
  return monitors[*primary];
}

std::optional<Monitor> PlatformState::placement_monitor() const {
  std::lock_guard lock(mutex);
  if (primary && *primary < monitors.size()) return monitors[*primary];
  if (!monitors.empty()) return monitors.front();
  return std::nullopt;
}

std::optional<Monitor> PlatformState::monitor_at(std::int64_t x, std::int64_t y) const {
  std::lock_guard lock(mutex);
  for (const auto& m : monitors) {
    const std::int64_t left = m.bounds.position.x;
    const std::int64_t top = m.bounds.position.y;
    // Right and bottom edges are exclusive: x = 1920 is outside a monitor 1920 wide at 0.
    if (x >= left && y >= top && x < left + std::int64_t{m.bounds.size.width} &&
        y < top + std::int64_t{m.bounds.size.height}) {
      return m;
    }
  }
  return std::nullopt;
}

PhysicalSize PlatformState::frame_size() const {
  std::lock_guard lock(mutex);
  return frame;
}

}  // namespace qm::fw::headless
