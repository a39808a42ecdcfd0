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

inline constexpr const char* sign_in_to_record_text = "Sign in to record a meeting.";
inline constexpr const char* recording_required_text = "Original recording required";
inline constexpr const char* recording_unavailable_text = "Original native recording unavailable";
inline constexpr const char* binding_changed_text = "Original native recording binding changed";
inline constexpr const char* gesture_required_text = "Original local recording gesture required";
inline constexpr const char* owner_unavailable_text = "Native recording owner unavailable";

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
