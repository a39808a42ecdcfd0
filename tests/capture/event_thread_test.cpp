/*
 * Checks how lines from the recording helper are judged and accounted for. The first tests feed
 * whole lines to process_native_event with a live recording and look at the fault, the forwarded
 * event or the new state. The ledger tests call the accounting functions directly, at the exact
 * edges of their limits. The last one runs the PCM decoder and its length check over the same
 * texts, since the two must agree. A recording or ledger carries state from call to call, so
 * independent cases each get a new one.
 */
#include <cstdio>

#include "capture/helper_reader.hpp"
#include "host_fixture.hpp"

namespace qm::capture::testing {
namespace {

// A live recording in state "recording" with a fresh ledger.
LiveRecording recording_live() {
  // The ledger is made from the binding's own scope, so the two agree. The audio hold is off, so
  // audio is forwarded from the first line on.
  LiveRecording live;
  live.binding = binding_of(project_scope());
  live.state = RecordingState::Recording;
  live.audio_hold = false;
  live.ledger = new_capture_ledger(live.binding.scope).value();
  return live;
}

// Speaks for the session that recording_live() binds; a line from another recording has to be
// built with helper_line directly.
std::string line_of(json::Value members) { return helper_line(session_uuid, std::move(members)); }

// The default PCM text decodes to four zero bytes, which is two 16-bit samples. A new ledger
// expects sequence 1 first.
json::Value audio_line(std::uint64_t sequence, const std::string& pcm = "AAAAAA==") {
  return {{"type", "audio"},      {"track", "system"}, {"sampleRate", 16000}, {"channels", 1},
          {"encoding", "pcm_s16le"}, {"hostTimeSeconds", 0.5}, {"pcm", pcm}, {"sequence", sequence}};
}

// "forward <event>", "none" or the fault.
std::string outcome(FakeOs& os, LiveRecording& live, const std::string& line) {
  auto processed = process_native_event(os, live, line, 0);
  if (!processed) return processed.error().message;
  return processed.value() ? "forward " + text_of(*processed.value()) : "none";
}

TEST(EventLines, EachFaultHasItsText) {
  TempDir dir;
  FakeOs os(dir.path());
  // Takes the line by value, so each case changes its own copy and the shared base line stays
  // valid.
  auto with = [](json::Value line, const char* key, json::Value value) {
    line[key] = std::move(value);
    return line;
  };
  const json::Value beat{{"type", "heartbeat"}, {"elapsedMs", 10}, {"recordedMs", 5}};
  struct Case {
    std::string line;
    std::string fault;
  };
  // Each case starts from a valid line or state and breaks it in a chosen way. A whole number
  // written as 5.0 or 16000.0 is refused because the type counts, not just the value. A recordedMs
  // of 11 exceeds the elapsed 10. "AA==" is well-formed base64 but decodes to one byte, half a
  // sample, while "AAA" is not a multiple of four characters. Sequence 3 comes where 1 is due, and
  // "recording" is refused because the recording is already in that state.
  const std::vector<Case> cases = {
      {std::string(max_helper_line_bytes + 1, ' '), "Native event limit"},
      {"{", "Invalid native recording event"},
      {helper_line(other_uuid, {{"type", "audio_gap"}}), "Native event belongs to another recording"},
      {line_of({{"type", "unavailable"}}), "Native audio adapter or permission unavailable"},
      {line_of({{"type", "levels"}}), "Unknown native capture event"},
      {line_of(with(beat, "elapsedMs", 5.0)), "Native elapsed clock missing"},
      {line_of(with(beat, "recordedMs", -1)), "Native recorded clock missing"},
      {line_of(with(with(beat, "elapsedMs", 14'400'001), "recordedMs", 1)), "Native clock changed"},
      {line_of(with(beat, "recordedMs", 11)), "Native clock changed"},
      {line_of(with(audio_line(1), "track", "camera")), "Unknown audio source"},
      {line_of(with(audio_line(1), "sampleRate", 16000.0)), "Invalid native audio format/clock"},
      {line_of(with(audio_line(1), "hostTimeSeconds", -0.5)), "Invalid native audio format/clock"},
      {line_of(with(audio_line(1), "pcm", nullptr)), "Native PCM missing"},
      {line_of(audio_line(1, "AA==")), "Invalid native PCM length"},
      {line_of(audio_line(1, "A===")), "Invalid PCM base64"},
      {line_of(audio_line(1, "AA=A")), "Invalid PCM padding"},
      {line_of(audio_line(1, "AAA")), "Native PCM encoding limit"},
      {line_of(audio_line(3)), "Native audio sequence changed"},
      {line_of({{"type", "state"}, {"state", "stopped"}}), "Native audio source stopped"},
      {line_of({{"type", "state"}, {"state", "resting"}}), "Unknown native recording state"},
      {line_of({{"type", "state"}, {"state", "recording"}}), "Unexpected native recording transition"},
  };
  for (const Case& c : cases) {
    // A new recording for each case keeps one fault's effect on the state or ledger from reaching
    // the next. The message is cut to 200 characters because the first line is over the size
    // limit.
    LiveRecording live = recording_live();
    EXPECT_EQ(outcome(os, live, c.line), c.fault) << c.line.substr(0, 200);
  }
}

TEST(EventLines, TheStartReportNeedsBothTracksExactly) {
  TempDir dir;
  FakeOs os(dir.path());
  // A null stands for a report with no tracks member at all. The order of the two tracks is free,
  // but a repeated one is refused, even when both are present.
  const std::vector<std::pair<json::Value, std::string>> cases = {
      {nullptr, "Both audio sources must acknowledge start"},
      {json::Value::array({"system", "microphone", "system"}), "Both native audio adapters required"},
      {json::Value::array({"system", "system"}), "Both native audio adapters required"},
      {json::Value::array({"microphone", "system"}), "recording"},
  };
  for (const auto& [tracks, expected] : cases) {
    LiveRecording live = recording_live();
    // The report is the answer to a start, so the recording has to be in Starting; from Recording
    // it would be an unexpected transition.
    live.state = RecordingState::Starting;
    json::Value report{{"type", "state"}, {"state", "recording"}};
    if (!tracks.is_null()) report["tracks"] = tracks;
    auto processed = process_native_event(os, live, line_of(report), 0);
    EXPECT_EQ(processed ? std::string(wire_text(live.state)) : processed.error().message, expected) << text_of(tracks);
  }
}

TEST(EventLines, HeldAudioIsDroppedAndForwardedAudioIsRenumbered) {
  TempDir dir;
  FakeOs os(dir.path());
  LiveRecording live = recording_live();
  EXPECT_EQ(outcome(os, live, line_of(audio_line(1))).rfind("forward ", 0), 0u);
  ASSERT_TRUE(process_native_event(os, live, line_of({{"type", "state"}, {"state", "paused"}}), 0).ok());
  // A second "paused" is accepted and forwarded again.
  EXPECT_EQ(outcome(os, live, line_of({{"type", "state"}, {"state", "paused"}})).rfind("forward ", 0), 0u);
  // While paused, audio 2 and 3 are taken without a fault and yield no event, yet they still use
  // up the helper's numbers: its next line is 4.
  EXPECT_EQ(outcome(os, live, line_of(audio_line(2))), "none");
  EXPECT_EQ(outcome(os, live, line_of(audio_line(3))), "none");
  ASSERT_TRUE(process_native_event(os, live, line_of({{"type", "state"}, {"state", "recording"}}), 0).ok());
  auto forwarded = process_native_event(os, live, line_of(audio_line(4)), 0);
  EXPECT_EQ(json::get(*forwarded.value(), "sequence"), 2);
  EXPECT_EQ(live.ledger->total_bytes, 8u);
}

TEST(Ledger, TheStorageLimitAndTheClockWindowHoldAtTheirEdges) {
  CaptureLedger ledger = new_capture_ledger(project_scope()).value();
  // Four bytes are left. The first chunk of 4 fills them exactly and passes; the next, of 2, goes
  // over and also closes the ledger as interrupted. That closed ledger is used again further down.
  ledger.total_bytes = ledger_byte_limit - 4;
  EXPECT_TRUE(account_audio_chunk(ledger, 0, 1, 4, 0).ok());
  EXPECT_EQ(account_audio_chunk(ledger, 0, 2, 2, 0).error().message, "Recording storage limit reached");
  EXPECT_EQ(ledger.state, LedgerState::Interrupted);

  struct Window {
    std::uint64_t ms;
    std::uint64_t heartbeat_mark;
    bool holds;
  };
  // A clock may run 15,000 ms past the last heartbeat mark and no further. In the last two rows
  // the mark is 1 ms behind, so that window is met and the recording's maximum length alone
  // decides.
  for (const Window& w : std::vector<Window>{{15'000, 0, true},
                                             {15'001, 0, false},
                                             {max_recording_ms, max_recording_ms - 1, true},
                                             {max_recording_ms + 1, max_recording_ms, false}}) {
    CaptureLedger fresh = new_capture_ledger(personal_scope()).value();
    fresh.heartbeat_mark = w.heartbeat_mark;
    EXPECT_EQ(check_clock_window(fresh, w.ms).ok(), w.holds) << w.ms;
  }
  CaptureLedger paused = new_capture_ledger(personal_scope()).value();
  ASSERT_TRUE(pause_capture_ledger(paused, 0).ok());
  EXPECT_EQ(account_audio_chunk(paused, 1, 1, 2, 0).error().message, "Paused audio must be discarded");
  // Relies on the storage limit having interrupted this ledger above; a chunk of any size is now
  // refused.
  EXPECT_EQ(account_audio_chunk(ledger, 1, 2, 2, 0).error().message, "Recording is closed");
  // A project scope without its resource id is incomplete, and no ledger is made for it.
  FlatScope half = project_scope();
  half.resource_id.reset();
  EXPECT_EQ(new_capture_ledger(half).error().message, "An explicit start with an authenticated scope is required");
}

TEST(Ledger, Base64DecodesGroupsAndPadding) {
  // The second text is the bytes in hex or the expected error. In "AR==" the four low bits of R
  // are left over and dropped, so it decodes to 01 like "AQ==". The longest accepted text, 350,000
  // characters, gives 262,500 bytes or 525,000 hex digits; 350,004 is the next multiple of four.
  // In "*AAAAA=A" the bad character wins over the later padding. The literal with \xA9 is split
  // because the A's after it would be read as part of the hex escape.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""}, {"AQID", "010203"}, {"AQI=", "0102"}, {"AQ==", "01"}, {"AR==", "01"}, {"+/+/", "fbffbf"},
      {"AAAAAQID", "000000010203"}, {std::string(350'000, 'A'), std::string(525'000, '0')},
      {"AQ==AQID", "Invalid PCM base64"}, {"AQ*D", "Invalid PCM base64"}, {"A=AA", "Invalid PCM base64"},
      {"=AAA", "Invalid PCM base64"}, {"AA=*", "Invalid PCM base64"}, {"AA\xC3\xA9" "AAAA", "Invalid PCM base64"},
      {"AB=C", "Invalid PCM padding"}, {"AAAAAA=A", "Invalid PCM padding"}, {"*AAAAA=A", "Invalid PCM base64"},
      {"AAA", "Native PCM encoding limit"}, {std::string(350'004, 'A'), "Native PCM encoding limit"},
  };
  for (const auto& [text, expected] : cases) {
    auto bytes = decode_pcm_base64(text);
    // The check works out the length without handing back bytes; it must accept the same texts as
    // the decoder, with the same length, and refuse the others with the same message.
    auto length = check_pcm_base64(text);
    std::string got;
    if (bytes) {
      for (auto byte : bytes.value()) {
        // Two digits and the terminating null.
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", byte);
        got += hex;
      }
      EXPECT_EQ(length ? length.value() : 0, bytes.value().size()) << text.substr(0, 20);
    } else {
      got = bytes.error().message;
      // A check that accepts what the decoder refused yields an empty text here, which differs
      // from the decoder's message and fails the case.
      EXPECT_EQ(length ? "" : length.error().message, got) << text.substr(0, 20);
    }
    EXPECT_EQ(got, expected) << text.substr(0, 20);
  }
}

}  // namespace
}  // namespace qm::capture::testing
