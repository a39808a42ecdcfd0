// The capture bridge's one managed value and the records inside it: the
// page-facing bookkeeping (CaptureShared) and the recording host (MeetingHost),
// each behind its own lock. Lock order: CaptureShared before MeetingHost; no
// code takes CaptureShared while it holds MeetingHost.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "capture/helper_process.hpp"
#include "capture/ledger.hpp"
#include "capture/page_requests.hpp"
#include "capture/records.hpp"
#include "capture/recording_state.hpp"
#include "capture/recovery.hpp"
#include "common/clock.hpp"
#include "common/json.hpp"
#include "common/poisonable_mutex.hpp"
#include "common/result.hpp"
#include "framework/app.hpp"

namespace qm::capture {

class RecordingHostOps;

struct CaptureRequestEntry {
  std::string id;
  json::Value request;               // the element exactly as the page sent it
  std::optional<json::Value> answer;  // the CaptureAck last sent for it
};

// One-shot proof that the user pressed a native recording control.
struct LocalGesture {
  std::string intent_id;
  std::string actor_id;
  std::string action;  // "start" or "resume"
  std::optional<RecordingBinding> binding;  // the recording to resume
  MonotonicTime taken_at{};
};

// Left by allocate, used up by the matching start.
struct StartLease {
  std::string intent_id;  // empty when the allocate had no nativeIntentId
  RecordingBinding binding;
};

// A "setup.open" request waiting for the user's choice in the overlay.
struct PendingSetup {
  Request request;
  MonotonicTime filed_at{};
};

// The page-facing bookkeeping; held only for short steps (see README).
struct CaptureShared {
  std::deque<CaptureRequestEntry> history;  // oldest first, at most history_limit
  std::optional<LocalGesture> gesture;
  std::optional<StartLease> lease;
  std::optional<RecordingBinding> active_binding;
  std::optional<PendingSetup> pending_setup;
  std::optional<FlatScope> chosen_setup;
};

inline constexpr std::size_t history_limit = 64;

// The one live recording this process owns. Dropping it closes its helper.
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

struct MeetingHostContents {
  bool ticket_issued = false;
  std::uint64_t ticket_number = 0;
  std::optional<LiveRecording> live;
};

struct MeetingHost {
  PoisonableMutex<MeetingHostContents> data;
  // Notified (all) when the live recording's state changes; waiters re-check.
  std::condition_variable changed;
};

// Takes one event packet to the main page; an error text when it was not taken.
using EventSink = std::function<Result<void>(const json::Value& packet)>;

struct CaptureState {
  std::filesystem::path resource_dir;
  std::filesystem::path data_dir;  // <roaming app data>/meeting-capture
  std::filesystem::path own_executable;
  std::shared_ptr<MeetingHost> host = std::make_shared<MeetingHost>();
  std::shared_ptr<const EventSink> event_sink;
  std::shared_ptr<PoisonableMutex<CaptureShared>> shared = std::make_shared<PoisonableMutex<CaptureShared>>();
  // The recording host's operations; requests reach the host only through it.
  std::shared_ptr<RecordingHostOps> host_ops;
};

// The managed value; null before setup made it.
std::shared_ptr<CaptureState> find_capture_state(fw::AppHandle& app);

// Setup's step: makes and manages the CaptureState unless one is managed already.
// Errors: "App resources unavailable", "App data unavailable", "App signature unavailable".
Result<void> manage_capture_state(fw::AppHandle& app);

// The next number of the process-wide ticket counter: 1, 2, 3, ...
std::uint64_t next_ticket_number();

// {version, sessionId, scope, scopeSha256, mode, state, elapsedMs, recordedMs, reason}
json::Value recording_snapshot(const LiveRecording& live);

// The live recording when it is the one `binding` names; else
// "Original recording unavailable" or "Original recording binding changed".
Result<LiveRecording*> require_same_recording(MeetingHostContents& host, const RecordingBinding& binding);

}  // namespace qm::capture
