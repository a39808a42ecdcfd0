// The accounting of one started recording: its clock window, pauses and the
// PCM bytes taken from the helper, with the limits that end a recording.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture/records.hpp"
#include "common/result.hpp"

namespace qm::capture {

enum class LedgerState : std::uint8_t { Active = 0, Paused = 1, Closed = 2, Interrupted = 3 };

inline constexpr std::uint64_t ledger_byte_limit = 536'870'912;  // 512 MiB
inline constexpr std::uint64_t max_recording_ms = 14'399'999;    // 4 h less 1 ms
inline constexpr std::uint64_t page_heartbeat_gap_ms = 15'000;
inline constexpr std::size_t max_audio_chunk_bytes = 524'288;

struct CaptureLedger {
  std::string actor_id;
  std::optional<std::string> project_id;
  std::optional<std::string> resource_id;
  std::uint64_t total_bytes = 0;
  std::uint64_t start_mark = 0;      // ms since the start instant
  std::uint64_t heartbeat_mark = 0;  // ms of the last page heartbeat
  std::array<std::uint64_t, 2> last_chunk{};  // system, microphone
  std::uint64_t limit = ledger_byte_limit;
  LedgerState state = LedgerState::Active;
};

// From the binding's scope; its organization is not part of the ledger.
Result<CaptureLedger> new_capture_ledger(const FlatScope& scope);

// `ms` (since the start instant) lies within the recording's length and the
// page heartbeat gap; else the ledger is interrupted.
Result<void> check_clock_window(CaptureLedger& ledger, std::uint64_t ms);

// Closed or interrupted: "Recording is closed".
Result<void> check_ledger_open(const CaptureLedger& ledger);

Result<void> pause_capture_ledger(CaptureLedger& ledger, std::uint64_t ms);

// `track` 0 is the system output, 1 the microphone.
Result<void> account_audio_chunk(CaptureLedger& ledger, int track, std::uint64_t chunk, std::size_t bytes,
                                 std::uint64_t ms);

// Standard padded base64 with the helper's limits.
Result<std::vector<std::uint8_t>> decode_pcm_base64(std::string_view text);
// The length decode_pcm_base64 would give, or its fault, without the bytes.
Result<std::size_t> check_pcm_base64(std::string_view text);

}  // namespace qm::capture
