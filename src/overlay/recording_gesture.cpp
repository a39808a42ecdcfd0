/*
 * Checks that an actor is signed in, and for Resume that a session is named, before handing the
 * gesture to meeting capture.
 */
#include "overlay/recording_gesture.hpp"

#include <optional>

#include "capture/capture.hpp"
#include "overlay/messages.hpp"

namespace qm::overlay {

Result<void> record_gesture_for_control(fw::AppHandle& app, State& state, RecordingGesture gesture,
                                        const ControlInput& input, const std::string& id) {
  // Copied out so that the lock ends with this statement, before capture is called.
  std::optional<std::string> actor_id = state.inner.lock()->actor_id;
  if (!actor_id) return make_error(messages::sign_in_to_record);
  if (gesture == RecordingGesture::Resume) {
    if (!input.session_id) return make_error(messages::recording_required);
    return capture::record_resume_gesture(app, id, *actor_id, *input.session_id);
  }
  return capture::record_start_gesture(app, id, *actor_id);
}

}  // namespace qm::overlay
