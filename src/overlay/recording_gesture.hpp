// The user's local recording gesture, handed to meeting capture before a
// recording control reaches the page.
#pragma once

#include <string>

#include "common/result.hpp"
#include "framework/app.hpp"
#include "overlay/controls.hpp"
#include "overlay/state.hpp"

namespace qm::overlay {

// The recording step of a control whose gesture is Start or Resume.
Result<void> record_gesture_for_control(fw::AppHandle& app, State& state, RecordingGesture gesture,
                                        const ControlInput& input, const std::string& id);

}  // namespace qm::overlay
