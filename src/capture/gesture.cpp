// The user's native recording gestures, written into the bookkeeping before
// the recording control reaches the page.
#include <optional>

#include "capture/capture.hpp"
#include "capture/messages.hpp"
#include "capture/state.hpp"
#include "os/os.hpp"

namespace qm::capture {

namespace {

// Counted in bytes and inclusive: an id of 160 bytes passes, one of 161 does not.
constexpr std::size_t id_limit = 160;

// The caller holds the bookkeeping lock for as long as it keeps the returned guard. Missing
// capture state and a failed lock give the same error.
Result<PoisonableMutex<CaptureShared>::Guard> lock_bookkeeping(fw::AppHandle& app) {
  auto capture = find_capture_state(app);
  if (!capture || !capture->shared) return make_error(messages::native_recording_owner_unavailable);
  auto guard = capture->shared->lock();
  if (!guard) return make_error(messages::native_recording_owner_unavailable);
  return std::move(guard).value();
}

// Stores the gesture (action "start" or "resume"), replacing an earlier one.
Result<void> record_gesture(fw::AppHandle& app, const std::string& id, const std::string& actor_id,
                            const std::string& action, const std::optional<RecordingBinding>& binding) {
  const bool ids_fit = !id.empty() && id.size() <= id_limit && actor_id.size() == actor_id_bytes;
  // A start needs no binding. A resume needs one that belongs to the same actor.
  const bool resume_fits = action != "resume" || (binding && binding->scope.actor_id == actor_id);
  if (!ids_fit || !resume_fits) return make_error(messages::original_local_recording_gesture_required);

  auto shared = lock_bookkeeping(app);
  if (!shared) return shared.error();
  // The binding was copied under an earlier lock, so the active recording may have changed since.
  // It is compared again under the same lock that covers the store, which leaves no gap between
  // check and write.
  if (action == "resume") {
    const auto& active = (*shared.value()).active_binding;
    if (!active || !binding_eq(*active, *binding)) {
      return make_error(messages::original_native_recording_binding_changed);
    }
  }
  (*shared.value()).gesture = LocalGesture{id, actor_id, action, binding, app.os().clock().monotonic_now()};
  return {};
}

// A copy of the active binding when it is this actor's and session's.
Result<RecordingBinding> current_recording_binding(fw::AppHandle& app, const std::string& actor_id,
                                                   const std::string& session_id) {
  auto shared = lock_bookkeeping(app);
  if (!shared) return shared.error();
  const auto& active = (*shared.value()).active_binding;
  if (!active) return make_error(messages::original_native_recording_unavailable);
  if (active->scope.actor_id != actor_id || active->session_id != session_id) {
    return make_error(messages::original_native_recording_binding_changed);
  }
  // Copied while the guard is still held; a reference would outlive the lock.
  return *active;
}

}  // namespace

Result<void> record_start_gesture(fw::AppHandle& app, const std::string& intent_id, const std::string& actor_id) {
  return record_gesture(app, intent_id, actor_id, "start", std::nullopt);
}

Result<void> record_resume_gesture(fw::AppHandle& app, const std::string& intent_id, const std::string& actor_id,
                                   const std::string& session_id) {
  // The caller knows only actor and session, so the full binding is looked up here. The lookup
  // releases the lock before record_gesture takes it again.
  auto current = current_recording_binding(app, actor_id, session_id);
  if (!current) return current.error();
  return record_gesture(app, intent_id, actor_id, "resume", std::move(current).value());
}

}  // namespace qm::capture
