/*
 * Builds the JSON events of the helper and decodes a received line into a HelperEvent.
 * decode_helper_event() parses the line, picks the kind from "type" and reads only the fields that
 * kind needs, keeping the whole object in the event. A line that does not parse gives nullopt,
 * while a field that is missing or of the wrong type only leaves its member unset or false, for
 * the caller to judge. Builders and readers share the track names and the format constants.
 */
#include "helper_protocol/helper_event.hpp"

#include <cmath>
#include <string>

#include "common/base64.hpp"

namespace qm::helper_protocol {

const char* track_name(Track track) { return track == Track::System ? "system" : "microphone"; }

// Exact and case-sensitive: "System" gives nullopt.
std::optional<Track> track_from_name(std::string_view name) {
  if (name == "system") return Track::System;
  if (name == "microphone") return Track::Microphone;
  return std::nullopt;
}

// Only the "recording" state names tracks, and it names both; for other states the key is absent,
// which read_state() keeps apart from an empty list.
json::Value state_event(std::string_view state) {
  json::Value event = {{"type", "state"}, {"state", std::string(state)}};
  if (state == "recording") event["tracks"] = json::Value::array({"system", "microphone"});
  return event;
}

json::Value heartbeat_event(std::uint64_t elapsed_ms, std::uint64_t recorded_ms) {
  return {{"type", "heartbeat"}, {"elapsedMs", elapsed_ms}, {"recordedMs", recorded_ms}};
}

// Uses the same constants that read_audio() checks, so changing one here changes what the decoder
// accepts. The samples travel as base64 text because JSON strings cannot hold raw bytes.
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

namespace {

// Negative numbers, fractions and numbers in quotes give nullopt instead of being converted: 5 is
// taken, while -5, 5.0 and "5" are not.
std::optional<std::uint64_t> whole_unsigned(const json::Value& value) {
  if (!value.is_number_unsigned()) return std::nullopt;
  return value.get<std::uint64_t>();
}

// The library stores non-negative parsed integers as unsigned and negative ones as signed, so both
// forms are compared, without mixing signs. A number written with a fraction, such as 1.0, never
// matches.
bool is_integer_equal(const json::Value& value, std::int64_t expected) {
  if (value.is_number_unsigned()) return expected >= 0 && value.get<std::uint64_t>() == static_cast<std::uint64_t>(expected);
  if (value.is_number_integer()) return value.get<std::int64_t>() == expected;
  return false;
}

// A missing type becomes the empty text and so ends as Unknown. "unavailable" and "error" share
// one kind; the event's object still tells them apart.
EventKind kind_of(const std::string* type) {
  const std::string_view kind = type ? std::string_view(*type) : std::string_view();
  if (kind == "unavailable" || kind == "error") return EventKind::Failure;
  if (kind == "heartbeat") return EventKind::Heartbeat;
  if (kind == "audio") return EventKind::Audio;
  if (kind == "state") return EventKind::State;
  if (kind == "audio_gap") return EventKind::AudioGap;
  return EventKind::Unknown;
}

void read_audio(HelperEvent& event) {
  const json::Value& object = event.object;
  const std::string* track_name = json::get_string(object, "track");
  event.track = track_name ? track_from_name(*track_name) : std::nullopt;
  const json::Value& host_time = json::get(object, "hostTimeSeconds");
  const std::string* encoding = json::get_string(object, "encoding");
  // The type checks come first in the chain, since reading the text or the number is valid only
  // after them. A mismatch does not reject the event; it only clears in_format.
  event.in_format = is_integer_equal(json::get(object, "sampleRate"), sample_rate) &&
                    is_integer_equal(json::get(object, "channels"), channel_count) && encoding &&
                    *encoding == pcm_encoding && host_time.is_number() && std::isfinite(host_time.get<double>()) &&
                    host_time.get<double>() >= 0;
  // Records only that the text is there; it is not decoded, so broken base64 still counts as
  // present.
  event.has_pcm = json::get_string(object, "pcm") != nullptr;
  event.sequence = whole_unsigned(json::get(object, "sequence"));
}

void read_state(HelperEvent& event) {
  const std::string* state = json::get_string(event.object, "state");
  if (state) event.state = *state;
  const json::Value& tracks = json::get(event.object, "tracks");
  if (!tracks.is_array()) return;
  // The size counts every element, also unknown names, non-strings and repeats:
  // ["system","system","x"] gives 3 with only system set, so a caller can tell this from a list of
  // exactly the two tracks.
  NamedTracks named{tracks.size(), false, false};
  for (const auto& track : tracks) {
    if (!track.is_string()) continue;
    const auto known = track_from_name(track.get<std::string>());
    named.system = named.system || known == Track::System;
    named.microphone = named.microphone || known == Track::Microphone;
  }
  event.tracks = named;
}

}  // namespace

// Call only when has_pcm is true, as a missing text would dereference null. The reference points
// into the event's object and lives no longer than it.
const std::string& HelperEvent::pcm() const { return *json::get_string(object, "pcm"); }

std::optional<HelperEvent> decode_helper_event(std::string_view line) {
  auto parsed = json::read(line);
  if (!parsed) return std::nullopt;
  HelperEvent event;
  // The object is moved into the event before anything is looked up, so that the pointers used
  // below refer to its final place.
  event.object = std::move(parsed).value();
  const std::string* session = json::get_string(event.object, "sessionId");
  if (session) event.session_id = *session;
  event.kind = kind_of(json::get_string(event.object, "type"));
  switch (event.kind) {
    case EventKind::Heartbeat:
      event.elapsed_ms = whole_unsigned(json::get(event.object, "elapsedMs"));
      event.recorded_ms = whole_unsigned(json::get(event.object, "recordedMs"));
      break;
    case EventKind::Audio:
      read_audio(event);
      break;
    case EventKind::State:
      read_state(event);
      break;
    // These kinds have no members of their own filled in; their details are read from the object.
    case EventKind::Failure:
    case EventKind::AudioGap:
    case EventKind::Unknown:
      break;
  }
  return event;
}

}  // namespace qm::helper_protocol
