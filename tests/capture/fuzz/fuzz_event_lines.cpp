// The helper's standard output as the reader cuts and checks it, then each
// line against a live recording as the event thread takes it. The first byte
// picks the recording's state; the rest is the stream. A broken rule aborts.
// The strict reader and the canonical writer are held to nlohmann's own.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "capture/event_thread.hpp"
#include "capture/helper_reader.hpp"
#include "common/utf8.hpp"
#include "os/os.hpp"

namespace {

using namespace qm;
using namespace qm::capture;

const char* const session_uuid = "6ba7b810-9dad-41d1-80b4-00c04fd430c8";
const char* const actor_uuid = "0f8fad5b-d9cb-469f-a165-70867728950e";

// The stream in pieces of at most 300 bytes, so that lines cross reads.
class BytesPipe final : public os::PipeReader {
 public:
  BytesPipe(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  os::PipeRead read(std::span<std::uint8_t> out, Duration) override {
    if (offset_ == size_) return {os::PipeRead::Kind::End, 0};
    const std::size_t n = std::min({out.size(), size_ - offset_, std::size_t{300}});
    std::memcpy(out.data(), data_ + offset_, n);
    offset_ += n;
    return {os::PipeRead::Kind::Data, n};
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t offset_ = 0;
};

void require(bool rule) {
  if (!rule) std::abort();
}

// What a line may change, kept from before it.
struct Counters {
  RecordingState state;
  bool audio_hold;
  std::uint64_t elapsed_ms;
  std::uint64_t recorded_ms;
  std::array<std::uint64_t, 2> last_sequence;
  std::array<std::uint64_t, 2> forwarded;
};

bool known_state(RecordingState state) {
  return state == RecordingState::Starting || state == RecordingState::Recording || state == RecordingState::Paused;
}

LiveRecording live_recording(std::uint8_t choice) {
  LiveRecording live;
  live.binding = RecordingBinding{session_uuid, FlatScope{actor_uuid, {}, {}, {}}, std::string(64, 'a')};
  const RecordingState states[] = {RecordingState::Starting, RecordingState::Recording, RecordingState::Paused};
  live.state = states[choice % 3];
  live.audio_hold = (choice & 4) != 0 || live.state != RecordingState::Recording;
  live.ledger = new_capture_ledger(live.binding.scope).value();
  if (live.state == RecordingState::Paused) live.ledger->state = LedgerState::Paused;
  return live;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // No recovery writer: no file is ever written.
  static const std::shared_ptr<os::Os> system = os::make_posix_os();
  os::Os& os = *system;
  if (size == 0) return 0;
  LiveRecording live = live_recording(data[0]);
  os::LineReader reader(std::make_unique<BytesPipe>(data + 1, size - 1), max_helper_line_bytes);
  std::uint64_t ms = 0;
  for (;;) {
    auto next = reader.next(Duration::max());
    if (next.kind != os::LineReader::Kind::Line) break;
    require(next.text.size() < max_helper_line_bytes);
    if (!is_scalar_utf8(next.text)) break;

    // The strict reader builds what nlohmann's own parser builds, whenever it accepts.
    if (auto mine = json::read(next.text)) {
      const json::Value theirs = json::Value::parse(next.text, nullptr, /*allow_exceptions=*/false);
      require(!theirs.is_discarded() && mine.value().dump() == theirs.dump());
    }

    const Counters before{live.state, live.audio_hold, live.elapsed_ms, live.recorded_ms, live.last_sequence,
                          live.forwarded};
    auto processed = process_native_event(os, live, next.text, ms);
    if (!processed) {
      require(!processed.error().message.empty());
      break;  // the recording ends here
    }
    require(known_state(live.state));
    require(live.recorded_ms <= live.elapsed_ms && live.elapsed_ms <= 14'400'000);
    require(live.elapsed_ms >= before.elapsed_ms && live.recorded_ms >= before.recorded_ms);
    for (int track = 0; track < 2; ++track) {
      require(live.last_sequence[track] - before.last_sequence[track] <= 1);
      require(live.forwarded[track] - before.forwarded[track] <= 1);
    }
    require(live.ledger->total_bytes <= live.ledger->limit);
    if (processed.value()) {
      const json::Value& event = *processed.value();
      auto text = json::write(event);  // the page must be able to take it, in nlohmann's own form
      require(text.ok() && text.value() == event.dump(-1, ' ', false, json::Value::error_handler_t::strict));
      const std::string* type = json::get_string(event, "type");
      require(type != nullptr);
      if (*type == "audio") {
        require(before.state == RecordingState::Recording && !before.audio_hold);
        const int track = *json::get_string(event, "track") == "system" ? 0 : 1;
        require(json::get(event, "sequence").get<std::uint64_t>() == live.forwarded[track]);
        require(live.forwarded[track] == before.forwarded[track] + 1);
      }
    }
    ms += 100;
  }
  return 0;
}
