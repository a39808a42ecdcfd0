/*
 * Turns each recording event into one line of JSON on standard output. The public methods only
 * build the event; write_line() adds the session id, serialises it and writes it out under the
 * mutex.
 */
#include "event_output.hpp"

#include <cerrno>
#include <cstdlib>
#include <utility>

#include <unistd.h>

namespace qm::helper {

EventOutput::EventOutput(std::string session_id) : session_id_(std::move(session_id)) {}

void EventOutput::state(std::string_view state) {
  write_line(helper_protocol::state_event(state));
}

void EventOutput::heartbeat(std::uint64_t elapsed_ms, std::uint64_t recorded_ms) {
  write_line(helper_protocol::heartbeat_event(elapsed_ms, recorded_ms));
}

void EventOutput::audio(Track track, double host_time_seconds, std::span<const std::uint8_t> pcm,
                        std::uint64_t sequence) {
  write_line(helper_protocol::audio_event(track, host_time_seconds, pcm, sequence));
}

void EventOutput::audio_gap(Track track, double host_time_seconds, std::uint64_t missing_ms) {
  write_line(helper_protocol::audio_gap_event(track, host_time_seconds, missing_ms));
}

void EventOutput::failure(std::string_view type, std::string_view message) {
  write_line(helper_protocol::failure_event(type, message));
}

void EventOutput::write_line(json::Value event) {
  event["sessionId"] = session_id_;
  auto text = json::write(event);
  if (!text) std::_Exit(1);
  std::string line = std::move(text).value();
  line += '\n';
  // Held across the whole loop, because a pipe may take a line in parts and another thread's line
  // could otherwise land between them.
  std::lock_guard lock(mutex_);
  std::string_view rest(line);
  while (!rest.empty()) {
    const ssize_t written = ::write(STDOUT_FILENO, rest.data(), rest.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) std::_Exit(1);
    // If 3,000 of 5,000 bytes were taken, the next round writes the remaining 2,000.
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace qm::helper
