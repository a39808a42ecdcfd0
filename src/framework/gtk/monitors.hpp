// Monitors as GDK reports them (logical units), converted to physical pixels,
// and a snapshot of them that any thread can read.
#pragma once

#include <mutex>
#include <optional>
#include <vector>

#include <gdk/gdk.h>

#include "framework/geometry.hpp"

namespace qm::fw::gtk_backend {

Monitor to_monitor(GdkMonitor* monitor);
// The primary monitor, or the first one when none is marked primary.
std::optional<Monitor> primary_monitor_now(GdkDisplay* display);
std::optional<Monitor> monitor_of_window(GdkWindow* window);

// The main thread refreshes it; other threads read the last refresh.
class MonitorSnapshot {
 public:
  void refresh(GdkDisplay* display);  // main thread
  std::vector<Monitor> all() const;
  std::optional<Monitor> primary() const;
  // The monitor whose physical bounds contain the point.
  std::optional<Monitor> at(double x, double y) const;

 private:
  mutable std::mutex mutex_;  // leaf lock
  std::vector<Monitor> monitors_;
  std::optional<Monitor> primary_;
};

}  // namespace qm::fw::gtk_backend
