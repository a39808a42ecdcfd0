// Window `main` as the assistant's side panel: presenting a surface for a
// control, giving the frame back, and asking whether a frame is a control's.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/json.hpp"
#include "common/oneshot.hpp"
#include "common/result.hpp"
#include "framework/app.hpp"
#include "overlay/state.hpp"

namespace qm::overlay {

// true: presented; false: not presented; an error: the failure's text.
using PresentAnswer = Result<bool>;
using PresentSender = oneshot::Sender<PresentAnswer>;

// Main thread. Answers exactly once on `answer`.
void present_overlay(fw::AppHandle& app, PresentSender answer, const std::string& surface, const std::string& id);

// Main thread. Ends the current presentation; safe at any time.
void reset_overlay_presentation(fw::AppHandle& app);

// Main thread, posted by the reset: tells the page, then gives window `main`
// its saved frame back, unless a newer presentation began meanwhile.
void publish_native_frame(fw::AppHandle& app, fw::Window& main, std::uint64_t frame_epoch,
                          const SavedMainWindow& saved);

// a is present and equal to id, and b is absent or equal to id.
bool optional_id_matches(const std::optional<std::string>& a, const std::optional<std::string>& b,
                         const std::string& id);

// The script that hands a NativeFrame to window `main`'s page.
std::string native_frame_script(const json::Value& frame);

}  // namespace qm::overlay
