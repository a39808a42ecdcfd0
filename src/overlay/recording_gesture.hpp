// The user's local recording gesture, written into the capture state before
// a recording control reaches the page.
#pragma once

#include <optional>
#include <string>

#include "capture/records.hpp"
#include "common/result.hpp"
#include "framework/app.hpp"
#include "overlay/controls.hpp"
#include "overlay/state.hpp"

namespace qm::overlay {

// The recording step of a control whose gesture is Start or Resume.
Result<void> record_gesture_for_control(fw::AppHandle& app, State& state, RecordingGesture gesture,
                                        const ControlInput& input, const std::string& id);

// Stores the gesture (action "start" or "resume"), replacing an earlier one.
Result<void> record_recording_gesture(fw::AppHandle& app, const std::string& id, const std::string& actor_id,
                                      const std::string& action,
                                      const std::optional<capture::RecordingBinding>& binding);

// A copy of the active binding when it is this actor's and session's.
Result<capture::RecordingBinding> current_recording_binding(fw::AppHandle& app, const std::string& actor_id,
                                                            const std::string& session_id);

}  // namespace qm::overlay
