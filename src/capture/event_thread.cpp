/*
 * Polls the helper's line channel from a detached thread and turns each line into a change to the
 * live recording, an event to deliver, or a fault that ends the recording. A pass does its state
 * work under the host's lock, gathers the events, and acts on the outcome once the lock is
 * released. The handlers for the different event kinds share one LiveRecording, and they run their
 * checks on an event before they change its state. An error returned by a handler is final: the
 * pass ends the recording with its message and the thread stops.
 */
#include "capture/event_thread.hpp"

#include <chrono>
#include <exception>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "capture/helper_reader.hpp"
#include "capture/host.hpp"
#include "capture/messages.hpp"
#include "helper_protocol/helper_event.hpp"

namespace qm::capture {

namespace {

using namespace std::chrono_literals;

// With lines_per_pass at 16, one pass every 5 ms sets a ceiling of 3,200 lines a second.
constexpr auto pass_interval = 5ms;
constexpr auto helper_start_limit = 120s;
// Four hours: 14,400,000 / 3,600,000 = 4. A heartbeat at exactly this value is still accepted.
constexpr std::uint64_t max_elapsed_ms = 14'400'000;

// The checkpoint a live report writes: "paused" while paused, else "recording".
void write_live_checkpoint(os::Os& os, LiveRecording& live) {
  // A recording without recovery data has no checkpoint. The result of the write is discarded, so
  // a failed checkpoint does not stop the recording. State and recorded_ms are read here, so
  // callers update them first.
  if (!live.recovery) return;
  (void)write_recovery_transition(os, *live.recovery, live.state == RecordingState::Paused ? "paused" : "recording",
                                  live.recorded_ms);
}

// The event is taken by value, so the snapshot goes into a copy. The snapshot shows the recording
// as it is at the call, so state changes must come before it.
json::Value with_snapshot(json::Value event, const LiveRecording& live) {
  event["snapshot"] = recording_snapshot(live);
  return event;
}

using Forward = Result<std::optional<json::Value>>;
// Success without an event to forward, as distinct from an error, which ends the recording.
const Forward nothing = std::optional<json::Value>{};

using helper_protocol::EventKind;
using helper_protocol::HelperEvent;

Forward heartbeat(os::Os& os, LiveRecording& live, const HelperEvent& event) {
  if (!event.elapsed_ms) return make_error(messages::native_elapsed_clock_missing);
  if (!event.recorded_ms) return make_error(messages::native_recorded_clock_missing);
  const std::uint64_t elapsed_ms = *event.elapsed_ms;
  const std::uint64_t recorded_ms = *event.recorded_ms;
  // Neither clock may run backwards, though both may stand still, and recorded time cannot exceed
  // elapsed time. After 5000 elapsed and 4000 recorded, a report of 5200 and 4000 passes, while
  // 5200 and 5300 fails. Both values are checked before either is stored.
  if (elapsed_ms < live.elapsed_ms || recorded_ms < live.recorded_ms || elapsed_ms > max_elapsed_ms ||
      recorded_ms > elapsed_ms) {
    return make_error(messages::native_clock_changed);
  }
  live.elapsed_ms = elapsed_ms;
  live.recorded_ms = recorded_ms;
  ++live.heartbeat_count;
  write_live_checkpoint(os, live);
  return nothing;
}

Forward audio(LiveRecording& live, HelperEvent event, std::uint64_t ms) {
  if (!event.track) return make_error(messages::unknown_audio_source);
  // The track's numeric value is the index into the per-track counters last_sequence and
  // forwarded, so the enumerators must stay within those arrays.
  const auto index = static_cast<std::size_t>(*event.track);
  if (!event.in_format) return make_error(messages::invalid_native_audio_format_clock);
  if (!event.has_pcm) return make_error(messages::native_pcm_missing);
  auto decoded = check_pcm_base64(event.pcm());  // only the length of the bytes is used
  if (!decoded) return decoded.error();
  const std::size_t length = decoded.value();
  if (length == 0 || length % 2 != 0) return make_error(messages::invalid_native_pcm_length);
  if (!event.sequence) return make_error(messages::audio_sequence_missing);
  // Each track's numbers must rise by exactly one. After 7 only 8 passes; a repeated 7 or a skip
  // to 9 is a fault.
  if (*event.sequence != live.last_sequence[index] + 1) return make_error(messages::native_audio_sequence_changed);
  // Advanced before the hold is looked at, so chunks dropped during a pause still count and the
  // first chunk after it is not taken for a gap.
  live.last_sequence[index] = *event.sequence;

  if (live.audio_hold || live.state != RecordingState::Recording) return nothing;  // dropped; the page never sees a gap
  // Counts only chunks that got past the hold. If helper chunks 1 to 3 go out and 4 and 5 are
  // dropped, chunk 6 goes out as number 4.
  const std::uint64_t forwarded = ++live.forwarded[index];
  if (!live.ledger) return make_error(messages::capture_policy_unavailable);
  if (auto counted = account_audio_chunk(*live.ledger, static_cast<int>(index), forwarded, length, ms); !counted) {
    return counted.error();
  }
  // Replaces the helper's number with the forwarded one, so the receiver sees an unbroken count.
  event.object["sequence"] = forwarded;
  return std::optional<json::Value>(std::move(event.object));
}

Forward state_report(os::Os& os, LiveRecording& live, const HelperEvent& event, std::uint64_t ms) {
  // A missing or unrecognised state word leaves this empty. It then matches none of the cases
  // below and is refused by the comparison with Recording.
  const std::optional<RecordingState> state = event.state ? recording_state_from_wire(*event.state) : std::nullopt;
  if (state == RecordingState::Stopped) return make_error(messages::native_audio_source_stopped);
  // A starting report changes no state; it only refreshes the checkpoint and forwards a snapshot.
  if (state == RecordingState::Starting) {
    write_live_checkpoint(os, live);
    return std::optional<json::Value>(with_snapshot(event.object, live));
  }
  if (state == RecordingState::Paused) {
    if (!live.ledger) return make_error(messages::capture_policy_unavailable);
    // The ledger is paused first. If it refuses, the recording's state and hold stay as they were.
    if (auto paused = pause_capture_ledger(*live.ledger, ms); !paused) return paused.error();
    live.state = RecordingState::Paused;
    live.audio_hold = true;
    write_live_checkpoint(os, live);
    return std::optional<json::Value>(with_snapshot(event.object, live));
  }
  if (state != RecordingState::Recording) return make_error(messages::unknown_native_recording_state);
  // Leaving Starting needs both sources named. A count of 2 together with both flags also rules
  // out an additional track. A resume from Paused skips this check.
  if (live.state == RecordingState::Starting) {
    if (!event.tracks) return make_error(messages::both_audio_sources_must_acknowledge_start);
    const helper_protocol::NamedTracks& tracks = *event.tracks;
    if (tracks.count != 2 || !tracks.system || !tracks.microphone) {
      return make_error(messages::both_native_audio_adapters_required);
    }
  } else if (live.state != RecordingState::Paused) {
    return make_error(messages::unexpected_native_recording_transition);
  }
  if (!live.ledger) return make_error(messages::capture_policy_unavailable);
  if (auto window = check_clock_window(*live.ledger, ms); !window) return window.error();
  if (auto open = check_ledger_open(*live.ledger); !open) return open.error();
  // Reached only after the clock window and the ledger have passed, so ledger, state and hold
  // change together. Audio lines that follow are forwarded again, even within the same pass.
  live.ledger->state = LedgerState::Active;
  live.state = RecordingState::Recording;
  live.audio_hold = false;
  write_live_checkpoint(os, live);
  return std::optional<json::Value>(with_snapshot(event.object, live));
}

}  // namespace

std::uint64_t ms_since(MonotonicTime from, MonotonicTime now) {
  // Without this, a negative difference would wrap to a huge unsigned number. Fractions are cut
  // off, so 1.9 ms gives 1.
  if (now <= from) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - from).count());
}

Result<std::optional<json::Value>> process_native_event(os::Os& os, LiveRecording& live, std::string_view line,
                                                         std::uint64_t ms) {
  // Checked before decoding, so an oversized line is never parsed.
  if (line.size() > max_helper_line_bytes) return make_error(messages::native_event_limit);
  std::optional<HelperEvent> event = helper_protocol::decode_helper_event(line);
  if (!event) return make_error(messages::invalid_native_recording_event);
  // Checked before the kind is looked at, so even a failure report must carry this recording's
  // session.
  if (!event->session_id || *event->session_id != live.binding.session_id) {
    return make_error(messages::event_of_another_recording);
  }
  switch (event->kind) {
    case EventKind::Failure:
      return make_error(messages::audio_adapter_or_permission_unavailable);
    case EventKind::Heartbeat:
      return heartbeat(os, live, *event);
    case EventKind::Audio:
      return audio(live, std::move(*event), ms);
    case EventKind::State:
      return state_report(os, live, *event, ms);
    case EventKind::AudioGap:
      // Forwarded as received; neither the sequence counters nor the state change.
      return std::optional<json::Value>(std::move(event->object));
    case EventKind::Unknown:
      break;
  }
  return make_error(messages::unknown_native_capture_event);
}

bool run_event_pass(os::Os& os, RecordingHost& host, const RecordingBinding& binding) {
  std::optional<std::string> pending;
  std::vector<json::Value> events;
  {
    auto guard = host.contents().lock();
    // False ends the thread. That also happens when the binding no longer matches the host's
    // recording, so this thread does not act on a different one.
    if (!guard) return false;
    auto found = require_same_recording(*guard.value(), binding);
    if (!found) return false;
    LiveRecording& live = *found.value();
    if (is_terminal(live.state)) return false;
    const MonotonicTime now = os.clock().monotonic_now();
    if (live.state == RecordingState::Starting && now - live.start_instant > helper_start_limit) {
      pending = messages::native_start_timed_out;
    }
    // Taken once, so all lines of this pass are judged at the same time.
    const std::uint64_t ms = ms_since(live.start_instant, now);
    if (live.ledger) {
      // A fault found here replaces the start timeout message set above.
      if (auto window = check_clock_window(*live.ledger, ms); !window) {
        pending = window.error().message;
      } else if (auto open = check_ledger_open(*live.ledger); !open) {
        pending = open.error().message;
      }
    }
    // A fault found before the loop means no line is taken, and a fault from a line stops the loop
    // before the next one.
    for (int taken = 0; taken < lines_per_pass && !pending; ++taken) {
      if (!live.helper) {
        pending = messages::native_recording_process_disconnected;
        break;
      }
      auto line = live.helper->try_receive_line();
      if (line.kind == HelperLineReceiver::Kind::Empty) break;
      if (line.kind == HelperLineReceiver::Kind::Disconnected) {
        pending = messages::native_recording_process_disconnected;
        break;
      }
      auto processed = process_native_event(os, live, line.line, ms);
      if (!processed) {
        pending = processed.error().message;
      } else if (processed.value()) {
        events.push_back(std::move(*processed.value()));
      }
    }
    // Signalled even when no line came, so waiters on the host can look at the state again after
    // each such pass.
    host.changed().notify_all();
  }
  // The guard's scope has closed, so ending and delivering run without this pass holding the
  // host's lock. When a fault is pending, events gathered earlier in the pass are not delivered.
  if (pending) {
    (void)host.end_recording(binding, EndKind::Interrupted, *pending);
    return false;
  }
  // Delivered in arrival order. The first refusal ends the recording and drops the rest.
  for (const auto& event : events) {
    if (!host.deliver_event(event)) {
      (void)host.end_recording(binding, EndKind::Interrupted, messages::original_event_consumer_unavailable);
      return false;
    }
  }
  return true;
}

void run_event_thread(std::shared_ptr<os::Os> os, std::shared_ptr<RecordingHost> host, RecordingBinding binding) {
  try {
    // The lambda owns its shared pointers and its copy of the binding because a detached thread
    // can outlive the caller.
    std::thread([os = std::move(os), host = std::move(host), binding = std::move(binding)] {
      // An exception that left the thread function would terminate the whole process.
      try {
        while (run_event_pass(*os, *host, binding)) os->clock().sleep_for(pass_interval);
      } catch (...) {
        // A throw under the host's lock has poisoned it; every later operation says so.
      }
    }).detach();
  } catch (const std::exception&) {
    // No thread: the start's wait runs out and ends the recording.
  }
}

}  // namespace qm::capture
