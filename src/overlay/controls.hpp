// Native controls: assistant actions that the native side asks the page in
// window `main` to carry out, each with an id, a surface presented first for
// some, and a wait for the page's acknowledgement.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "common/oneshot.hpp"
#include "common/result.hpp"
#include "framework/app.hpp"
#include "overlay/chat_panel.hpp"

namespace qm::overlay {

enum class RecordingGesture { None, Start, Resume };

struct ControlRow {
  std::string_view name;
  std::optional<std::string_view> surface;  // presented in window `main` first
  std::chrono::seconds ack_deadline;
  RecordingGesture gesture;
};

// The allowed controls, matched byte for byte; null for any other name.
const ControlRow* find_control(std::string_view name);

struct ControlInput {
  std::string command;
  std::optional<std::string> session_id;
  std::optional<std::uint64_t> controller_epoch;
};

// "native:" and the next value of the process-wide counter (from 1).
std::string next_control_id();

// The DesktopCommand object: absent fields are null, never left out.
json::Value desktop_command(const std::string& id, std::uint64_t at_ms, const ControlInput& input);
std::string dispatch_script(const json::Value& command);

// From a runtime task, never the main thread: the CommandAck or the failure text.
Result<json::Value> dispatch_native_control(fw::AppHandle& app, const ControlInput& input);

// Blocking waits, each bounded on the OS clock. Nothing: deadline, or the
// sender went away unanswered.
std::optional<PresentAnswer> wait_for_present_result(os::Clock& clock, oneshot::Receiver<PresentAnswer>& answer);
std::optional<json::Value> wait_for_control_ack(os::Clock& clock, oneshot::Receiver<json::Value>& ack,
                                                std::chrono::seconds deadline);

// Main-thread jobs after a control with a surface ends.
void finish_presented_control(fw::AppHandle& app, const std::string& id, bool ok);
void reset_if_frame_owned(fw::AppHandle& app, const std::string& id);

}  // namespace qm::overlay
