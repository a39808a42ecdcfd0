// Changes of a window's place and state, delivered to listeners on the main
// thread. Changes are coalesced: a listener learns what differs from what was
// last delivered, and the window's getters already show it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "framework/geometry.hpp"

namespace qm::fw {

class Window;

enum class WindowEvent {
  Moved,
  Resized,
  Focused,
  Unfocused,
  ScaleChanged,
  MonitorChanged,
  Minimized,
  Unminimized,
  Maximized,
  Unmaximized,
};
const char* window_event_name(WindowEvent event);

using WindowEventListener = std::function<void(Window& window, WindowEvent event)>;
using ListenerId = std::uint64_t;

// What the events are computed from.
struct WindowFacts {
  PhysicalPosition outer_position;
  PhysicalSize inner_size;
  bool focused = false;
  double scale_factor = 1.0;
  std::optional<Monitor> monitor;
  bool minimized = false;
  bool maximized = false;
  bool operator==(const WindowFacts&) const = default;
};

// In the order listed in WindowEvent.
std::vector<WindowEvent> changes_between(const WindowFacts& before, const WindowFacts& after);

// The listeners of one window and what they were last told. Listeners are
// added and removed from any thread; publish() runs on the main thread.
class WindowEventListeners {
 public:
  ListenerId add(WindowEventListener listener);
  // A listener removed on the main thread is not called again, even by the
  // delivery that is running.
  void remove(ListenerId id);

  // Whether a delivery must be scheduled: true once until publish() runs.
  bool claim_delivery();
  // Main thread: delivers the changes from the last delivered facts to `now`.
  void publish(Window& window, const WindowFacts& now);
  // Main thread: the facts the first delivery is compared with.
  void start_from(const WindowFacts& facts);

 private:
  struct Entry {
    ListenerId id;
    WindowEventListener listener;
    std::atomic<bool> active{true};
  };
  std::mutex mutex_;  // leaf lock, never held while a listener runs
  std::vector<std::shared_ptr<Entry>> entries_;
  ListenerId next_id_ = 1;
  std::atomic<bool> delivery_scheduled_{false};
  std::optional<WindowFacts> delivered_;  // main thread
};

}  // namespace qm::fw
