#include "helper_protocol/helper_event.hpp"

#include <string>

#include "common/base64.hpp"

namespace qm::helper_protocol {

const char* track_name(Track track) { return track == Track::System ? "system" : "microphone"; }

std::optional<Track> track_from_name(std::string_view name) {
  if (name == "system") return Track::System;
  if (name == "microphone") return Track::Microphone;
  return std::nullopt;
}

json::Value state_event(std::string_view state) {
  json::Value event = {{"type", "state"}, {"state", std::string(state)}};
  if (state == "recording") event["tracks"] = json::Value::array({"system", "microphone"});
  return event;
}

json::Value heartbeat_event(std::uint64_t elapsed_ms, std::uint64_t recorded_ms) {
  return {{"type", "heartbeat"}, {"elapsedMs", elapsed_ms}, {"recordedMs", recorded_ms}};
}

json::Value audio_event(Track track, double host_time_seconds, std::span<const std::uint8_t> pcm,
                        std::uint64_t sequence) {
  return {{"type", "audio"},
          {"track", track_name(track)},
          {"sampleRate", sample_rate},
          {"channels", channel_count},
          {"encoding", std::string(pcm_encoding)},
          {"hostTimeSeconds", host_time_seconds},
          {"pcm", base64_encode(pcm)},
          {"sequence", sequence}};
}

json::Value audio_gap_event(Track track, double host_time_seconds, std::uint64_t missing_ms) {
  return {{"type", "audio_gap"},
          {"track", track_name(track)},
          {"hostTimeSeconds", host_time_seconds},
          {"missingMs", missing_ms}};
}

json::Value failure_event(std::string_view type, std::string_view message) {
  return {{"type", std::string(type)}, {"message", std::string(message)}};
}

}  // namespace qm::helper_protocol
