#include "capture/event_thread.hpp"

#include <chrono>
#include <cmath>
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

constexpr auto pass_interval = 5ms;
constexpr auto helper_start_limit = 120s;
constexpr std::uint64_t max_elapsed_ms = 14'400'000;

bool is_whole_unsigned(const json::Value& value) { return value.is_number_unsigned(); }

bool is_integer_equal(const json::Value& value, std::int64_t expected) {
  if (value.is_number_unsigned()) return expected >= 0 && value.get<std::uint64_t>() == static_cast<std::uint64_t>(expected);
  if (value.is_number_integer()) return value.get<std::int64_t>() == expected;
  return false;
}

// The checkpoint a live report writes: "paused" while paused, else "recording".
void write_live_checkpoint(os::Os& os, LiveRecording& live) {
  if (!live.recovery) return;
  (void)write_recovery_transition(os, *live.recovery, live.state == RecordingState::Paused ? "paused" : "recording",
                                  live.recorded_ms);
}

json::Value with_snapshot(json::Value event, const LiveRecording& live) {
  event["snapshot"] = recording_snapshot(live);
  return event;
}

using Forward = Result<std::optional<json::Value>>;
const Forward nothing = std::optional<json::Value>{};

Forward heartbeat(os::Os& os, LiveRecording& live, const json::Value& event) {
  const json::Value& elapsed = json::get(event, "elapsedMs");
  if (!is_whole_unsigned(elapsed)) return make_error(messages::native_elapsed_clock_missing);
  const json::Value& recorded = json::get(event, "recordedMs");
  if (!is_whole_unsigned(recorded)) return make_error(messages::native_recorded_clock_missing);
  const auto elapsed_ms = elapsed.get<std::uint64_t>();
  const auto recorded_ms = recorded.get<std::uint64_t>();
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

Forward audio(LiveRecording& live, json::Value event, std::uint64_t ms) {
  const std::string* track_name = json::get_string(event, "track");
  const std::optional<helper_protocol::Track> source =
      track_name ? helper_protocol::track_from_name(*track_name) : std::nullopt;
  if (!source) return make_error(messages::unknown_audio_source);
  const int track = static_cast<int>(*source);
  const json::Value& host_time = json::get(event, "hostTimeSeconds");
  const std::string* encoding = json::get_string(event, "encoding");
  if (!is_integer_equal(json::get(event, "sampleRate"), helper_protocol::kSampleRate) ||
      !is_integer_equal(json::get(event, "channels"), helper_protocol::kChannels) || !encoding ||
      *encoding != helper_protocol::kEncoding || !host_time.is_number() || !std::isfinite(host_time.get<double>()) ||
      host_time.get<double>() < 0) {
    return make_error(messages::invalid_native_audio_format_clock);
  }
  const std::string* pcm = json::get_string(event, "pcm");
  if (!pcm) return make_error(messages::native_pcm_missing);
  auto decoded = check_pcm_base64(*pcm);  // only the length of the bytes is used
  if (!decoded) return decoded.error();
  const std::size_t length = decoded.value();
  if (length == 0 || length % 2 != 0) return make_error(messages::invalid_native_pcm_length);
  const json::Value& sequence = json::get(event, "sequence");
  if (!is_whole_unsigned(sequence)) return make_error(messages::audio_sequence_missing);
  const auto index = static_cast<std::size_t>(track);
  if (sequence.get<std::uint64_t>() != live.last_sequence[index] + 1) {
    return make_error(messages::native_audio_sequence_changed);
  }
  live.last_sequence[index] = sequence.get<std::uint64_t>();

  if (live.audio_hold || live.state != RecordingState::Recording) return nothing;  // dropped; the page never sees a gap
  const std::uint64_t forwarded = ++live.forwarded[index];
  if (!live.ledger) return make_error(messages::capture_policy_unavailable);
  if (auto counted = account_audio_chunk(*live.ledger, track, forwarded, length, ms); !counted) return counted.error();
  event["sequence"] = forwarded;
  return std::optional<json::Value>(std::move(event));
}

Forward state_report(os::Os& os, LiveRecording& live, const json::Value& event, std::uint64_t ms) {
  const std::string* reported = json::get_string(event, "state");
  const std::optional<RecordingState> state = reported ? recording_state_from_wire(*reported) : std::nullopt;
  if (state == RecordingState::Stopped) return make_error(messages::native_audio_source_stopped);
  if (state == RecordingState::Starting) {
    write_live_checkpoint(os, live);
    return std::optional<json::Value>(with_snapshot(event, live));
  }
  if (state == RecordingState::Paused) {
    if (!live.ledger) return make_error(messages::capture_policy_unavailable);
    if (auto paused = pause_capture_ledger(*live.ledger, ms); !paused) return paused.error();
    live.state = RecordingState::Paused;
    live.audio_hold = true;
    write_live_checkpoint(os, live);
    return std::optional<json::Value>(with_snapshot(event, live));
  }
  if (state != RecordingState::Recording) return make_error(messages::unknown_native_recording_state);
  if (live.state == RecordingState::Starting) {
    const json::Value& tracks = json::get(event, "tracks");
    if (!tracks.is_array()) return make_error(messages::both_audio_sources_must_acknowledge_start);
    bool system = false;
    bool microphone = false;
    for (const auto& track : tracks) {
      if (!track.is_string()) continue;
      const auto named = helper_protocol::track_from_name(track.get<std::string>());
      if (!named) continue;
      system = system || *named == helper_protocol::Track::System;
      microphone = microphone || *named == helper_protocol::Track::Microphone;
    }
    if (tracks.size() != 2 || !system || !microphone) return make_error(messages::both_native_audio_adapters_required);
  } else if (live.state != RecordingState::Paused) {
    return make_error(messages::unexpected_native_recording_transition);
  }
  if (!live.ledger) return make_error(messages::capture_policy_unavailable);
  if (auto window = check_clock_window(*live.ledger, ms); !window) return window.error();
  if (auto open = check_ledger_open(*live.ledger); !open) return open.error();
  live.ledger->state = LedgerState::Active;
  live.state = RecordingState::Recording;
  live.audio_hold = false;
  write_live_checkpoint(os, live);
  return std::optional<json::Value>(with_snapshot(event, live));
}

}  // namespace

std::uint64_t ms_since(Monotonic from, Monotonic now) {
  if (now <= from) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - from).count());
}

Result<std::optional<json::Value>> process_native_event(os::Os& os, LiveRecording& live, std::string_view line,
                                                         std::uint64_t ms) {
  if (line.size() > kMaxHelperLineBytes) return make_error(messages::native_event_limit);
  auto parsed = json::read(line);
  if (!parsed) return make_error(messages::invalid_native_recording_event);
  json::Value& event = parsed.value();
  const std::string* session = json::get_string(event, "sessionId");
  if (!session || *session != live.binding.session_id) return make_error(messages::event_of_another_recording);
  const std::string* type = json::get_string(event, "type");
  const std::string kind = type ? *type : "";
  if (kind == "unavailable" || kind == "error") return make_error(messages::audio_adapter_or_permission_unavailable);
  if (kind == "heartbeat") return heartbeat(os, live, event);
  if (kind == "audio") return audio(live, std::move(event), ms);
  if (kind == "state") return state_report(os, live, event, ms);
  if (kind == "audio_gap") return std::optional<json::Value>(std::move(event));
  return make_error(messages::unknown_native_capture_event);
}

bool run_event_pass(os::Os& os, RecordingHost& host, const RecordingBinding& binding) {
  std::optional<std::string> pending;
  std::vector<json::Value> events;
  {
    auto guard = host.contents().lock();
    if (!guard) return false;
    auto found = require_same_recording(*guard.value(), binding);
    if (!found) return false;
    LiveRecording& live = *found.value();
    if (is_terminal(live.state)) return false;
    const Monotonic now = os.clock().monotonic_now();
    if (live.state == RecordingState::Starting && now - live.start_instant > helper_start_limit) {
      pending = messages::native_start_timed_out;
    }
    const std::uint64_t ms = ms_since(live.start_instant, now);
    if (live.ledger) {
      if (auto window = check_clock_window(*live.ledger, ms); !window) {
        pending = window.error().message;
      } else if (auto open = check_ledger_open(*live.ledger); !open) {
        pending = open.error().message;
      }
    }
    for (int taken = 0; taken < kLinesPerPass && !pending; ++taken) {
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
    host.changed().notify_all();
  }
  if (pending) {
    (void)host.end_recording(binding, EndKind::Interrupted, *pending);
    return false;
  }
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
    std::thread([os = std::move(os), host = std::move(host), binding = std::move(binding)] {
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
