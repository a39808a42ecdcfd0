// The one live recording this process owns, as the recording host keeps it
// under its lock.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "capture/helper_process.hpp"
#include "capture/ledger.hpp"
#include "capture/records.hpp"
#include "capture/recording_state.hpp"
#include "capture/recovery.hpp"
#include "common/clock.hpp"
#include "common/json.hpp"
#include "common/result.hpp"

namespace qm::capture {

// Dropping it closes its helper.
struct LiveRecording {
  std::unique_ptr<HelperProcess> helper;  // from start until the recording ends
  RecordingBinding binding;
  std::optional<RecoveryWriter> recovery;  // set by allocate
  std::optional<CaptureLedger> ledger;    // made by each start
  std::optional<std::string> reason;  // why it ended, at most 240 characters
  MonotonicTime allocated_at{};
  MonotonicTime start_instant{};          // all helper and page clocks count from it
  RecordingState state = RecordingState::Allocated;
  std::uint64_t elapsed_ms = 0;
  std::uint64_t recorded_ms = 0;
  std::uint64_t heartbeat_count = 0;
  std::array<std::uint64_t, 2> last_sequence{};  // system, microphone
  std::array<std::uint64_t, 2> forwarded{};      // system, microphone
  bool audio_hold = true;  // audio is forwarded only while clear
};

// What the host's lock guards.
struct HostContents {
  bool ticket_issued = false;
  std::uint64_t ticket_number = 0;
  std::optional<LiveRecording> live;
};

// {version, sessionId, scope, scopeSha256, mode, state, elapsedMs, recordedMs, reason}
json::Value recording_snapshot(const LiveRecording& live);

// The live recording when it is the one `binding` names; else
// "Original recording unavailable" or "Original recording binding changed".
Result<LiveRecording*> require_same_recording(HostContents& host, const RecordingBinding& binding);

}  // namespace qm::capture
