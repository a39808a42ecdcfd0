// The event lines the helper writes to its standard output, one JSON object a
// line, each with the session it was started for: made by the helper and read
// by the program from this one definition.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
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

}  // namespace qm::helper_protocol
