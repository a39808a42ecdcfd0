/*
 * Compares snapshots of a window's facts and tells the registered listeners what differs. The
 * caller for whom claim_delivery() returns true schedules one publish(), which compares the new
 * facts with delivered_, the last ones told. The mutex guards the listener list and the ids;
 * delivered_ has no lock, since only the main thread touches it.
 */
#include "framework/window_events.hpp"

#include <algorithm>

#include "common/guarded.hpp"

namespace qm::fw {

const char* window_event_name(WindowEvent event) {
  switch (event) {
    case WindowEvent::Moved: return "Moved";
    case WindowEvent::Resized: return "Resized";
    case WindowEvent::Focused: return "Focused";
    case WindowEvent::Unfocused: return "Unfocused";
    case WindowEvent::ScaleChanged: return "ScaleChanged";
    case WindowEvent::MonitorChanged: return "MonitorChanged";
    case WindowEvent::Minimized: return "Minimized";
    case WindowEvent::Unminimized: return "Unminimized";
    case WindowEvent::Maximized: return "Maximized";
    case WindowEvent::Unmaximized: return "Unmaximized";
  }
  return "?";
}

// Only the end points count: a window moved from x 0 to 50 and back to 0 between two deliveries
// yields no Moved.
std::vector<WindowEvent> changes_between(const WindowFacts& before, const WindowFacts& after) {
  std::vector<WindowEvent> events;
  if (before.outer_position != after.outer_position) events.push_back(WindowEvent::Moved);
  if (before.inner_size != after.inner_size) events.push_back(WindowEvent::Resized);
  if (before.focused != after.focused) events.push_back(after.focused ? WindowEvent::Focused : WindowEvent::Unfocused);
  if (before.scale_factor != after.scale_factor) events.push_back(WindowEvent::ScaleChanged);
  if (before.monitor != after.monitor) events.push_back(WindowEvent::MonitorChanged);
  if (before.minimized != after.minimized) {
    events.push_back(after.minimized ? WindowEvent::Minimized : WindowEvent::Unminimized);
  }
  if (before.maximized != after.maximized) {
    events.push_back(after.maximized ? WindowEvent::Maximized : WindowEvent::Unmaximized);
  }
  return events;
}

ListenerId WindowEventListeners::add(WindowEventListener listener) {
  std::lock_guard lock(mutex_);
  auto entry = std::make_shared<Entry>();
  entry->id = next_id_++;
  entry->listener = std::move(listener);
  entries_.push_back(entry);
  return entry->id;
}

void WindowEventListeners::remove(ListenerId id) {
  std::lock_guard lock(mutex_);
  auto it = std::find_if(entries_.begin(), entries_.end(), [id](const auto& e) { return e->id == id; });
  if (it == entries_.end()) return;
  (*it)->active = false;
  entries_.erase(it);
}

// exchange() hands back the old value, so of several threads calling at once just one gets true.
bool WindowEventListeners::claim_delivery() { return !delivery_scheduled_.exchange(true); }

void WindowEventListeners::start_from(const WindowFacts& facts) { delivered_ = facts; }

void WindowEventListeners::publish(Window& window, const WindowFacts& now) {
  // Cleared before the listeners run, so that a change they cause can claim a further delivery.
  delivery_scheduled_ = false;
  // Without start_from(), the first call compares `now` with itself and reports nothing.
  const WindowFacts before = delivered_.value_or(now);
  delivered_ = now;
  const std::vector<WindowEvent> events = changes_between(before, now);
  if (events.empty()) return;
  std::vector<std::shared_ptr<Entry>> entries;
  {
    std::lock_guard lock(mutex_);
    // The copied pointers let listeners add or remove entries meanwhile, and keep a removed entry
    // alive while it runs.
    entries = entries_;
  }
  for (WindowEvent event : events) {
    for (const auto& entry : entries) {
      if (!entry->active) continue;
      run_guarded("a window event listener", [&] { entry->listener(window, event); });
    }
  }
}

}  // namespace qm::fw
