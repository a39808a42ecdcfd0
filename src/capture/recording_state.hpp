// Where the live recording stands, and the text that names it on the wire
// (the helper's state reports, the page's snapshots, the checkpoints).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace qm::capture {

enum class RecordingState : std::uint8_t { Allocated, Starting, Recording, Paused, Stopped, Interrupted };

constexpr std::string_view wire_text(RecordingState state) {
  switch (state) {
    case RecordingState::Allocated: return "allocated";
    case RecordingState::Starting: return "starting";
    case RecordingState::Recording: return "recording";
    case RecordingState::Paused: return "paused";
    case RecordingState::Stopped: return "stopped";
    case RecordingState::Interrupted: return "interrupted";
  }
  return "";
}

constexpr std::optional<RecordingState> recording_state_from_wire(std::string_view text) {
  for (auto state : {RecordingState::Allocated, RecordingState::Starting, RecordingState::Recording,
                     RecordingState::Paused, RecordingState::Stopped, RecordingState::Interrupted}) {
    if (wire_text(state) == text) return state;
  }
  return std::nullopt;
}

constexpr bool is_terminal(RecordingState state) {
  return state == RecordingState::Stopped || state == RecordingState::Interrupted;
}

}  // namespace qm::capture
