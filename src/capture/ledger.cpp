/*
 * Keeps the account of one recording and checks the base64 text that carries its PCM. Once a
 * ledger is made from a scope, a pause or an audio chunk passes the clock window first and the
 * open-state check second, so a late call interrupts the ledger before anything else is looked at.
 * The byte total and chunk numbers move only after a chunk has passed all its checks. The base64
 * half keeps no state: decoding first runs the length check and relies on it to have refused bad
 * characters.
 */
#include "capture/ledger.hpp"

#include "capture/messages.hpp"

#include <array>

namespace qm::capture {

namespace {

// A multiple of four: 87,500 groups, at most 262,500 decoded bytes, which is within
// max_audio_chunk_bytes.
constexpr std::size_t max_pcm_text = 350'000;

bool id_length_ok(const std::string& text) { return !text.empty() && text.size() <= 200; }

// 0xFF for every byte outside the alphabet, "=" among them.
constexpr std::array<std::uint8_t, 256> make_base64_values() {
  constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::array<std::uint8_t, 256> values{};
  values.fill(0xFF);
  for (std::size_t i = 0; i < alphabet.size(); ++i) values[static_cast<unsigned char>(alphabet[i])] = std::uint8_t(i);
  return values;
}

constexpr auto base64_values = make_base64_values();

std::uint8_t base64_value(char c) { return base64_values[static_cast<unsigned char>(c)]; }

}  // namespace

Result<CaptureLedger> new_capture_ledger(const FlatScope& scope) {
  // True when project and resource are both given or both absent; one without the other is
  // refused.
  const bool pair = scope.project_id.has_value() == scope.resource_id.has_value();
  if (!id_length_ok(scope.actor_id) || !pair || (scope.project_id && !id_length_ok(*scope.project_id)) ||
      (scope.resource_id && !id_length_ok(*scope.resource_id))) {
    return make_error(messages::authenticated_start_required);
  }
  CaptureLedger ledger;
  ledger.actor_id = scope.actor_id;
  ledger.project_id = scope.project_id;
  ledger.resource_id = scope.resource_id;
  return ledger;
}

Result<void> check_clock_window(CaptureLedger& ledger, std::uint64_t ms) {
  // A heartbeat later than `ms` counts as no gap; the unsigned subtraction would otherwise wrap to
  // a huge one.
  const std::uint64_t since_heartbeat = ms > ledger.heartbeat_mark ? ms - ledger.heartbeat_mark : 0;
  // The start test comes first so that the next subtraction cannot wrap. With a heartbeat at
  // 10,000, 25,000 still passes and 25,001 interrupts.
  if (ms < ledger.start_mark || ms - ledger.start_mark > max_recording_ms || since_heartbeat > page_heartbeat_gap_ms) {
    ledger.state = LedgerState::Interrupted;
    return make_error(messages::interrupted_review_required);
  }
  return {};
}

Result<void> check_ledger_open(const CaptureLedger& ledger) {
  if (ledger.state == LedgerState::Closed || ledger.state == LedgerState::Interrupted) {
    return make_error(messages::recording_is_closed);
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
  if (ledger.state == LedgerState::Paused) return make_error(messages::paused_audio_must_be_discarded);
  // `track` is used as an index as it stands, so callers must pass 0 or 1.
  auto& last = ledger.last_chunk[static_cast<std::size_t>(track)];
  // Each track counts its own chunks from 1, without gaps or repeats. A refusal here leaves the
  // ledger as it was, so the expected number stays the same.
  if (chunk != last + 1 || bytes > max_audio_chunk_bytes) return make_error(messages::invalid_audio_chunk);
  // Comparing with the room left avoids overflow in the sum. A chunk that fills the limit exactly
  // is taken.
  if (bytes > ledger.limit - ledger.total_bytes) {
    ledger.state = LedgerState::Interrupted;
    return make_error(messages::recording_storage_limit_reached);
  }
  ledger.total_bytes += bytes;
  last = chunk;
  return {};
}

Result<std::size_t> check_pcm_base64(std::string_view text) {
  if (text.size() > max_pcm_text || text.size() % 4 != 0) return make_error(messages::native_pcm_encoding_limit);
  if (text.empty()) return std::size_t{0};
  // Before the last group any fault, "=" included, is the same fault, so the
  // first one need not be found.
  const std::size_t body = text.size() - 4;
  std::uint8_t faults = 0;
  // Alphabet values end at 63, so bit 0x80 can only come from a 0xFF entry.
  for (std::size_t i = 0; i < body; ++i) faults |= base64_value(text[i]);
  if ((faults & 0x80) != 0) return make_error(messages::invalid_pcm_base64);
  std::size_t padding = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    const char c = text[body + i];
    if (c == '=') {
      if (i < 2) return make_error(messages::invalid_pcm_base64);
      ++padding;
      continue;
    }
    if (base64_value(c) == 0xFF) return make_error(messages::invalid_pcm_base64);
    // Padding must run to the end: "QQ=A" fails here.
    if (padding > 0) return make_error(messages::invalid_pcm_padding);
  }
  return text.size() / 4 * 3 - padding;
}

Result<std::vector<std::uint8_t>> decode_pcm_base64(std::string_view text) {
  auto length = check_pcm_base64(text);
  if (!length) return length.error();
  std::vector<std::uint8_t> bytes(text.size() / 4 * 3);
  for (std::size_t group = 0; group < text.size(); group += 4) {
    std::uint32_t bits = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      const char c = text[group + i];
      // "QUI=" gives 16, 20, 8 and 0, so bits is 0x414200; the bytes 0x41, 0x42, 0x00 are then cut
      // to the checked length of 2.
      bits = (bits << 6) | (c == '=' ? 0u : base64_value(c));
    }
    bytes[group / 4 * 3] = static_cast<std::uint8_t>(bits >> 16);
    bytes[group / 4 * 3 + 1] = static_cast<std::uint8_t>(bits >> 8);
    bytes[group / 4 * 3 + 2] = static_cast<std::uint8_t>(bits);
  }
  bytes.resize(length.value());
  return bytes;
}

}  // namespace qm::capture
