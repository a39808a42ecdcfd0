// The user's local recording gesture, written into the capture state before
// a recording control reaches the page.
#pragma once

#include <string>

#include "common/result.hpp"
#include "framework/app.hpp"
#include "overlay/controls.hpp"
#include "overlay/state.hpp"

namespace qm::overlay {

inline constexpr const char* sign_in_to_record_text = "Sign in to record a meeting.";
inline constexpr const char* recording_required_text = "Original recording required";
inline constexpr const char* owner_unavailable_text = "Native recording owner unavailable";

// The recording step of a control whose gesture is Start or Resume.
Result<void> record_gesture_for_control(fw::AppHandle& app, State& state, RecordingGesture gesture,
                                        const ControlInput& input, const std::string& id);

}  // namespace qm::overlay
