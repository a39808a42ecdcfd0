#include "overlay/recording_gesture.hpp"

namespace qm::overlay {

Result<void> record_gesture_for_control(fw::AppHandle& app, State& state, RecordingGesture gesture,
                                        const ControlInput& input, const std::string& id) {
  (void)app;
  (void)id;
  std::optional<std::string> actor_id = state.inner.lock()->actor_id;
  if (!actor_id) return make_error(sign_in_to_record_text);
  if (gesture == RecordingGesture::Resume && !input.session_id) return make_error(recording_required_text);
  // The capture state that keeps the gesture is not part of this build yet.
  return make_error(owner_unavailable_text);
}

}  // namespace qm::overlay
