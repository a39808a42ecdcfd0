#include "overlay/recording_gesture.hpp"

#include "capture/messages.hpp"
#include "capture/state.hpp"
#include "overlay/messages.hpp"

namespace qm::overlay {

namespace {

constexpr std::size_t id_limit = 160;
constexpr std::size_t actor_id_bytes = 36;

Result<PoisonableMutex<capture::CaptureShared>::Guard> lock_capture(fw::AppHandle& app) {
  auto capture = capture::find_capture_state(app);
  if (!capture || !capture->shared) return make_error(capture::messages::native_recording_owner_unavailable);
  auto guard = capture->shared->lock();
  if (!guard) return make_error(capture::messages::native_recording_owner_unavailable);
  return std::move(guard).value();
}

}  // namespace

Result<void> record_recording_gesture(fw::AppHandle& app, const std::string& id, const std::string& actor_id,
                                      const std::string& action,
                                      const std::optional<capture::RecordingBinding>& binding) {
  const bool ids_fit = !id.empty() && id.size() <= id_limit && actor_id.size() == actor_id_bytes;
  const bool resume_fits = action != "resume" || (binding && binding->scope.actor_id == actor_id);
  if (!ids_fit || !resume_fits) return make_error(messages::gesture_required);

  auto shared = lock_capture(app);
  if (!shared) return shared.error();
  if (action == "resume") {
    const auto& active = (*shared.value()).active_binding;
    if (!active || !capture::binding_eq(*active, *binding)) {
      return make_error(capture::messages::original_native_recording_binding_changed);
    }
  }
  (*shared.value()).gesture =
      capture::LocalGesture{id, actor_id, action, binding, app.os().clock().monotonic_now()};
  return {};
}

Result<capture::RecordingBinding> current_recording_binding(fw::AppHandle& app, const std::string& actor_id,
                                                            const std::string& session_id) {
  auto shared = lock_capture(app);
  if (!shared) return shared.error();
  const auto& active = (*shared.value()).active_binding;
  if (!active) return make_error(messages::recording_unavailable);
  if (active->scope.actor_id != actor_id || active->session_id != session_id) {
    return make_error(capture::messages::original_native_recording_binding_changed);
  }
  return *active;
}

Result<void> record_gesture_for_control(fw::AppHandle& app, State& state, RecordingGesture gesture,
                                        const ControlInput& input, const std::string& id) {
  std::optional<std::string> actor_id = state.inner.lock()->actor_id;
  if (!actor_id) return make_error(messages::sign_in_to_record);
  std::optional<capture::RecordingBinding> binding;
  if (gesture == RecordingGesture::Resume) {
    if (!input.session_id) return make_error(messages::recording_required);
    auto current = current_recording_binding(app, *actor_id, *input.session_id);
    if (!current) return current.error();
    binding = std::move(current).value();
  }
  return record_recording_gesture(app, id, *actor_id, gesture == RecordingGesture::Resume ? "resume" : "start",
                                  binding);
}

}  // namespace qm::overlay
