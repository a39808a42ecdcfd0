// The event lines the helper writes to its standard output, one JSON object a
// line, each with the session it was started for.
#pragma once

#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "helper_protocol/helper_event.hpp"

namespace qm::helper {

using helper_protocol::Track;

// Whole lines only, from any thread. A failed write means the reader is gone,
// and nothing is left to do: the process ends at once.
class EventOutput {
 public:
  explicit EventOutput(std::string session_id);

  // "starting", "paused", or "recording" (with both tracks named).
  void state(std::string_view state);
  void heartbeat(std::uint64_t elapsed_ms, std::uint64_t recorded_ms);
  void audio(Track track, double host_time_seconds, std::span<const std::uint8_t> pcm, std::uint64_t sequence);
  // Audio of `track` from `host_time_seconds` on is missing for `missing_ms`.
  void audio_gap(Track track, double host_time_seconds, std::uint64_t missing_ms);
  // `type` is "error" or "unavailable".
  void failure(std::string_view type, std::string_view message);

 private:
  void write_line(json::Value event);

  const std::string session_id_;
  std::mutex mutex_;  // leaf lock: one line at a time
};

}  // namespace qm::helper
