/*
 * Reads monitor data from GDK and turns each monitor's rectangles into physical pixels using that
 * monitor's own scale factor. The free functions query GDK live, while refresh stores converted
 * copies under a mutex. Readers get copies of those, so they touch no GDK object, but two separate
 * calls may straddle a refresh.
 */
#include "framework/gtk/monitors.hpp"

#include "common/geometry.hpp"
#include "framework/gtk/scale.hpp"

namespace qm::fw::gtk_backend {

Monitor to_monitor(GdkMonitor* monitor) {
  Monitor out;
  const char* model = gdk_monitor_get_model(monitor);
  if (model) out.name = model;
  const int scale = gdk_monitor_get_scale_factor(monitor);
  out.scale_factor = scale;
  GdkRectangle geometry{};
  gdk_monitor_get_geometry(monitor, &geometry);
  GdkRectangle workarea{};
  gdk_monitor_get_workarea(monitor, &workarea);
  out.bounds = physical_rect(geometry, scale);
  out.work_area = physical_rect(workarea, scale);
  return out;
}

std::optional<Monitor> primary_monitor_now(GdkDisplay* display) {
  if (!display) return std::nullopt;
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  // GDK can report no primary, as on Wayland, so monitor 0 stands in.
  if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return std::nullopt;
  return to_monitor(monitor);
}

std::optional<Monitor> monitor_of_window(GdkWindow* window) {
  GdkMonitor* monitor = gdk_display_get_monitor_at_window(gdk_window_get_display(window), window);
  if (!monitor) return std::nullopt;
  return to_monitor(monitor);
}

void MonitorSnapshot::refresh(GdkDisplay* display) {
  std::vector<Monitor> monitors;
  // A null display counts as zero monitors, so refreshing with it empties the snapshot.
  const int count = display ? gdk_display_get_n_monitors(display) : 0;
  for (int i = 0; i < count; ++i) {
    if (GdkMonitor* monitor = gdk_display_get_monitor(display, i)) monitors.push_back(to_monitor(monitor));
  }
  auto primary = primary_monitor_now(display);
  // Locked only after the GDK queries, so readers wait just for the two moves.
  std::lock_guard lock(mutex_);
  monitors_ = std::move(monitors);
  primary_ = std::move(primary);
}

std::vector<Monitor> MonitorSnapshot::all() const {
  std::lock_guard lock(mutex_);
  return monitors_;
}

std::optional<Monitor> MonitorSnapshot::primary() const {
  std::lock_guard lock(mutex_);
  return primary_;
}

std::optional<Monitor> MonitorSnapshot::at(double x, double y) const {
  std::lock_guard lock(mutex_);
  for (const auto& monitor : monitors_) {
    const auto& b = monitor.bounds;
    // Right and bottom edges are exclusive: with x 0 and width 1920, 1919.5 matches but 1920 falls
    // to a neighbour starting there.
    if (x >= b.position.x && y >= b.position.y && x < double(b.position.x) + b.size.width &&
        y < double(b.position.y) + b.size.height) {
      return monitor;
    }
  }
  return std::nullopt;
}

}  // namespace qm::fw::gtk_backend
