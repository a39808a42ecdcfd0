#include "event_output.hpp"

#include <cerrno>
#include <cstdlib>
#include <utility>

#include <unistd.h>

#include "common/base64.hpp"

namespace qm::helper {

const char* track_name(Track track) { return track == Track::System ? "system" : "microphone"; }

EventOutput::EventOutput(std::string session_id) : session_id_(std::move(session_id)) {}

void EventOutput::state(std::string_view state) {
  json::Value event = {{"type", "state"}, {"state", std::string(state)}};
  if (state == "recording") event["tracks"] = json::Value::array({"system", "microphone"});
  write_line(std::move(event));
}

void EventOutput::heartbeat(std::uint64_t elapsed_ms, std::uint64_t recorded_ms) {
  write_line({{"type", "heartbeat"}, {"elapsedMs", elapsed_ms}, {"recordedMs", recorded_ms}});
}

void EventOutput::audio(Track track, double host_time_seconds, std::span<const std::uint8_t> pcm,
                        std::uint64_t sequence) {
  write_line({{"type", "audio"},
              {"track", track_name(track)},
              {"sampleRate", 16000},
              {"channels", 1},
              {"encoding", "pcm_s16le"},
              {"hostTimeSeconds", host_time_seconds},
              {"pcm", base64_encode(pcm)},
              {"sequence", sequence}});
}

void EventOutput::audio_gap(Track track, double host_time_seconds, std::uint64_t missing_ms) {
  write_line({{"type", "audio_gap"},
              {"track", track_name(track)},
              {"hostTimeSeconds", host_time_seconds},
              {"missingMs", missing_ms}});
}

void EventOutput::failure(std::string_view type, std::string_view message) {
  write_line({{"type", std::string(type)}, {"message", std::string(message)}});
}

void EventOutput::write_line(json::Value event) {
  event["sessionId"] = session_id_;
  auto text = json::write(event);
  if (!text) std::_Exit(1);
  std::string line = std::move(text).value();
  line += '\n';
  std::lock_guard lock(mutex_);
  std::string_view rest(line);
  while (!rest.empty()) {
    const ssize_t written = ::write(STDOUT_FILENO, rest.data(), rest.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) std::_Exit(1);
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace qm::helper
