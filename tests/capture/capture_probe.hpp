// What the tests of other subsystems set and read inside meeting capture's
// bookkeeping, without naming its types or its lock.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "capture/state.hpp"
#include "common/clock.hpp"
#include "framework/app.hpp"

namespace qm::capture::testing {

struct ActiveRecording {
  std::string actor_id;
  std::string session_id;
};

// The gesture a native control left for the page's next request.
struct RecordedGesture {
  std::string intent_id;
  std::string actor_id;
  std::string action;
  bool bound = false;  // it names the recording to resume
  MonotonicTime taken_at{};
};

// Makes `active` (or nothing) the active recording, of a 64-digit scope hash.
inline void set_active_recording(fw::AppHandle& app, const std::optional<ActiveRecording>& active) {
  std::optional<RecordingBinding> binding;
  if (active) {
    binding = RecordingBinding{active->session_id, FlatScope{active->actor_id, {}, {}, {}}, std::string(64, 'a')};
  }
  find_capture_state(app)->shared->lock().value()->active_binding = std::move(binding);
}

inline std::optional<RecordedGesture> recorded_gesture(fw::AppHandle& app) {
  const std::optional<LocalGesture> gesture = find_capture_state(app)->shared->lock().value()->gesture;
  if (!gesture) return std::nullopt;
  return RecordedGesture{gesture->intent_id, gesture->actor_id, gesture->action, gesture->binding.has_value(),
                         gesture->taken_at};
}

// The ids of the page's requests that capture keeps, oldest first.
inline std::vector<std::string> request_history_ids(fw::AppHandle& app) {
  std::vector<std::string> ids;
  auto shared = find_capture_state(app)->shared->lock();
  for (const auto& entry : shared.value()->history) ids.push_back(entry.id);
  return ids;
}

}  // namespace qm::capture::testing
