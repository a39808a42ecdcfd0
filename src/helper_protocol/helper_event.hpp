// The event lines the helper writes to its standard output, one JSON object a
// line, each with the session it was started for: made by the helper and read
// by the program from this one definition.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/json.hpp"

namespace qm::helper_protocol {

enum class Track { System = 0, Microphone = 1 };
const char* track_name(Track track);
// "system" or "microphone"; nullopt for anything else.
std::optional<Track> track_from_name(std::string_view name);

// The one audio format on the pipe.
inline constexpr int sample_rate = 16000;
inline constexpr int channel_count = 1;
inline constexpr std::string_view pcm_encoding = "pcm_s16le";

// "starting", "paused", or "recording" (with both tracks named).
json::Value state_event(std::string_view state);
json::Value heartbeat_event(std::uint64_t elapsed_ms, std::uint64_t recorded_ms);
json::Value audio_event(Track track, double host_time_seconds, std::span<const std::uint8_t> pcm,
                        std::uint64_t sequence);
// Audio of `track` from `host_time_seconds` on is missing for `missing_ms`.
json::Value audio_gap_event(Track track, double host_time_seconds, std::uint64_t missing_ms);
// `type` is "error" or "unavailable".
json::Value failure_event(std::string_view type, std::string_view message);

enum class EventKind { Failure, Heartbeat, Audio, AudioGap, State, Unknown };

// The tracks a "recording" state event names, when it holds an array.
struct NamedTracks {
  std::size_t count = 0;  // elements of any type
  bool system = false;
  bool microphone = false;
};

// An event line as the program reads it. Each field is what the line holds
// when it has the field's type, else absent, so that the reader reports its
// own fault for each in its own order; keys of another kind's event are not
// read. The object stays whole: what reaches the page is the helper's own.
struct HelperEvent {
  json::Value object;
  std::optional<std::string> session_id;
  EventKind kind = EventKind::Unknown;  // "error" and "unavailable" are failures
  // heartbeat: non-negative integers
  std::optional<std::uint64_t> elapsed_ms;
  std::optional<std::uint64_t> recorded_ms;
  // audio
  std::optional<Track> track;
  // The pipe's one format (sampleRate, channels, encoding as integers and
  // text equal to the constants above) with a finite hostTimeSeconds >= 0.
  bool in_format = false;
  bool has_pcm = false;  // a string; pcm() reads it
  std::optional<std::uint64_t> sequence;
  // state
  std::optional<std::string> state;
  std::optional<NamedTracks> tracks;

  const std::string& pcm() const;  // only when has_pcm
};

// Any JSON text decodes (the strict reader's rules); nullopt when it is not JSON.
std::optional<HelperEvent> decode_helper_event(std::string_view line);

}  // namespace qm::helper_protocol
