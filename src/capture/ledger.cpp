#include "capture/ledger.hpp"

namespace qm::capture {

namespace {

constexpr std::size_t max_pcm_text = 350'000;

bool id_length_ok(const std::string& text) { return !text.empty() && text.size() <= 200; }

int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

Result<CaptureLedger> new_capture_ledger(const FlatScope& scope) {
  const bool pair = scope.project_id.has_value() == scope.resource_id.has_value();
  if (!id_length_ok(scope.actor_id) || !pair || (scope.project_id && !id_length_ok(*scope.project_id)) ||
      (scope.resource_id && !id_length_ok(*scope.resource_id))) {
    return make_error("An explicit start with an authenticated scope is required");
  }
  CaptureLedger ledger;
  ledger.actor_id = scope.actor_id;
  ledger.project_id = scope.project_id;
  ledger.resource_id = scope.resource_id;
  return ledger;
}

Result<void> check_clock_window(CaptureLedger& ledger, std::uint64_t ms) {
  const std::uint64_t since_heartbeat = ms > ledger.heartbeat_mark ? ms - ledger.heartbeat_mark : 0;
  if (ms < ledger.start_mark || ms - ledger.start_mark > kMaxRecordingMs || since_heartbeat > kPageHeartbeatGapMs) {
    ledger.state = LedgerState::Interrupted;
    return make_error("Recording interrupted; explicit review required");
  }
  return {};
}

Result<void> check_ledger_open(const CaptureLedger& ledger) {
  if (ledger.state == LedgerState::Closed || ledger.state == LedgerState::Interrupted) {
    return make_error("Recording is closed");
  }
  return {};
}

Result<void> pause_capture_ledger(CaptureLedger& ledger, std::uint64_t ms) {
  if (auto window = check_clock_window(ledger, ms); !window) return window;
  if (auto open = check_ledger_open(ledger); !open) return open;
  ledger.state = LedgerState::Paused;
  return {};
}

Result<void> account_audio_chunk(CaptureLedger& ledger, int track, std::uint64_t chunk, std::size_t bytes,
                                 std::uint64_t ms) {
  if (auto window = check_clock_window(ledger, ms); !window) return window;
  if (auto open = check_ledger_open(ledger); !open) return open;
  if (ledger.state == LedgerState::Paused) return make_error("Paused audio must be discarded");
  auto& last = ledger.last_chunk[static_cast<std::size_t>(track)];
  if (chunk != last + 1 || bytes > kMaxAudioChunkBytes) return make_error("Invalid audio chunk");
  if (bytes > ledger.limit - ledger.total_bytes) {
    ledger.state = LedgerState::Interrupted;
    return make_error("Recording storage limit reached");
  }
  ledger.total_bytes += bytes;
  last = chunk;
  return {};
}

Result<std::vector<std::uint8_t>> decode_pcm_base64(std::string_view text) {
  if (text.size() > max_pcm_text || text.size() % 4 != 0) return make_error("Native PCM encoding limit");
  std::vector<std::uint8_t> bytes;
  bytes.reserve(text.size() / 4 * 3);
  for (std::size_t group = 0; group < text.size(); group += 4) {
    const bool last_group = group + 4 == text.size();
    std::uint32_t bits = 0;
    int padding = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      const char c = text[group + i];
      if (c == '=') {
        if (!last_group || i < 2) return make_error("Invalid PCM base64");
        ++padding;
        bits <<= 6;
        continue;
      }
      const int value = base64_value(c);
      if (value < 0) return make_error("Invalid PCM base64");
      if (padding > 0) return make_error("Invalid PCM padding");
      bits = (bits << 6) | static_cast<std::uint32_t>(value);
    }
    bytes.push_back(static_cast<std::uint8_t>(bits >> 16));
    if (padding < 2) bytes.push_back(static_cast<std::uint8_t>(bits >> 8));
    if (padding < 1) bytes.push_back(static_cast<std::uint8_t>(bits));
  }
  return bytes;
}

}  // namespace qm::capture
