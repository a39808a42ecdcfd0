// The recording helper as built, against the sound server each test starts.
#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "capture/helper_launch.hpp"
#include "common/base64.hpp"
#include "common/json.hpp"
#include "helper_test_support.hpp"
#include "sound_server.hpp"

namespace qm::capture {
namespace {

using namespace std::chrono_literals;
using namespace testing;

// For the tests that start the helper directly and so must send the start themselves; the line
// feed completes the line.
std::string start_line(const std::string& session_id) {
  return "{\"type\":\"start\",\"scope\":\"" + test_scope + "\",\"sessionId\":\"" + session_id +
         "\",\"explicit\":true}\n";
}

// A line that is not valid JSON fails the test but yields null, so the caller can go on; the
// message is cut because an audio line may be very long.
json::Value parse_event(const std::string& line) {
  auto event = json::read(line);
  EXPECT_TRUE(event) << line.substr(0, 200);
  return event ? event.value() : json::Value();
}

// The state is looked up only in a state event: on a const value, nlohmann's operator[] requires
// the key to exist.
bool is_state(const json::Value& event, const char* state) {
  return event["type"] == "state" && event["state"] == state;
}

// Reads a helper's events, checking every audio line on the way.
class EventWatch {
 public:
  explicit EventWatch(HelperProcess& helper) : helper_(helper) {}

  // The next event; an audio line is checked and its samples kept. Null once
  // the lines end.
  json::Value next() {
    const auto line = next_line(helper_);
    if (!line) {
      ADD_FAILURE() << "the helper's lines ended";
      return {};
    }
    // A line that failed to parse is null here, but the lookups below turn it into an object with
    // null members. The callers can therefore take a null result as the end of the lines.
    json::Value event = parse_event(*line);
    EXPECT_EQ(event["sessionId"], test_session);
    if (event["type"] == "audio") take_audio(event);
    return event;
  }

  // The next event that is not audio.
  json::Value next_other() {
    for (;;) {
      json::Value event = next();
      if (event.is_null() || event["type"] != "audio") return event;
    }
  }

  // Reads audio until each track has `samples` or more.
  void collect(std::size_t samples) {
    // Both tracks must reach the count, so one of them may end up with more. Any other event on
    // the way is a failure, which makes this usable only while no reply is due.
    while (tracks_[0].samples.size() < samples || tracks_[1].samples.size() < samples) {
      const json::Value event = next();
      if (event.is_null() || event["type"] != "audio") {
        ADD_FAILURE() << "unexpected event " << event.dump();
        return;
      }
    }
  }

  struct Track {
    // Zero means nothing received yet, so the first packet must carry sequence 1.
    std::uint64_t last_sequence = 0;
    std::vector<std::int16_t> samples;
  };
  Track& track(std::size_t index) { return tracks_[index]; }
  std::size_t audio_lines() const { return audio_lines_; }

 private:
  // The tracks are numbered separately, and each packet must follow the last one of its own track.
  // A fatal assertion in here leaves only this method; the test itself goes on.
  void take_audio(const json::Value& event) {
    ++audio_lines_;
    const std::size_t index = event["track"] == "system" ? 0 : 1;
    EXPECT_TRUE(event["track"] == "system" || event["track"] == "microphone") << event["track"];
    EXPECT_TRUE(event["sampleRate"].is_number_integer() && event["sampleRate"] == 16000);
    EXPECT_TRUE(event["channels"].is_number_integer() && event["channels"] == 1);
    EXPECT_EQ(event["encoding"], "pcm_s16le");
    EXPECT_TRUE(event["hostTimeSeconds"].is_number() && event["hostTimeSeconds"].get<double>() >= 0);
    Track& track = tracks_[index];
    EXPECT_EQ(event["sequence"], track.last_sequence + 1) << "a gap in the " << event["track"] << " sequence";
    track.last_sequence = event["sequence"].get<std::uint64_t>();
    const std::string& pcm = event["pcm"].get_ref<const std::string&>();
    // 350,000 base64 characters hold at most 350,000 * 3 / 4 = 262,500 bytes, the limit given to
    // the decoder. That is 131,250 samples, a little over 8 seconds.
    EXPECT_LE(pcm.size(), 350'000u);
    auto bytes = base64_decode_strict(pcm, 262'500);
    ASSERT_TRUE(bytes);
    ASSERT_TRUE(!bytes.value().empty() && bytes.value().size() % 2 == 0) << bytes.value().size();
    for (std::size_t i = 0; i + 1 < bytes.value().size(); i += 2) {
      // The low byte comes first: 34 12 in hex becomes 0x1234, and FF FF becomes -1.
      track.samples.push_back(static_cast<std::int16_t>(bytes.value()[i] | (bytes.value()[i + 1] << 8)));
    }
  }

  HelperProcess& helper_;
  std::array<Track, 2> tracks_;
  std::size_t audio_lines_ = 0;
};

TEST_F(SoundServerTest, RecordsBothTracksPausesAndAnswersHeartbeats) {
  auto launched = launch_native_capture(*os_, *open_program(*os_, QM_TEST_HELPER), {test_session, test_scope});
  ASSERT_TRUE(launched) << launched.error().message;
  HelperProcess& helper = *launched.value();
  EventWatch watch(helper);

  json::Value event = watch.next_other();
  // The "starting" state is optional here, as a quick start may go straight to "recording".
  if (is_state(event, "starting")) event = watch.next_other();
  ASSERT_TRUE(is_state(event, "recording")) << event.dump();
  EXPECT_EQ(event["tracks"], json::Value::array({"system", "microphone"}));

  // A second of each track: the tone played to the output, and the input's.
  watch.collect(16000);
  const auto& system = watch.track(0).samples;
  const auto& microphone = watch.track(1).samples;
  // Each track must hold its own tone at over 100 times the strength of the other's, so swapped or
  // mixed tracks fail.
  EXPECT_GT(goertzel(system, system_tone), 100 * goertzel(system, microphone_tone));
  EXPECT_GT(goertzel(microphone, microphone_tone), 100 * goertzel(microphone, system_tone));

  ASSERT_TRUE(send_capture_control(helper, test_session, test_scope, "heartbeat", false));
  const json::Value first_beat = watch.next_other();
  ASSERT_EQ(first_beat["type"], "heartbeat");
  ASSERT_TRUE(first_beat["elapsedMs"].is_number_unsigned() && first_beat["recordedMs"].is_number_unsigned());
  EXPECT_LE(first_beat["recordedMs"], first_beat["elapsedMs"]);

  // Nothing between "paused" and the next "recording".
  ASSERT_TRUE(send_capture_control(helper, test_session, test_scope, "pause", false));
  ASSERT_TRUE(is_state(watch.next_other(), "paused"));
  // Audio sent before "paused" was read and counted on the way to it. Any packet sent during the
  // sleep would be read while waiting for "recording" and would raise the count.
  const std::size_t lines_before = watch.audio_lines();
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(send_capture_control(helper, test_session, test_scope, "resume", true));
  ASSERT_TRUE(is_state(watch.next_other(), "recording"));
  EXPECT_EQ(watch.audio_lines(), lines_before) << "audio while paused";

  // The sequences go on without a gap; the recorded time is the audio sent
  // before the beat, so the pause adds none.
  watch.collect(watch.track(0).samples.size() + 1600);
  ASSERT_TRUE(send_capture_control(helper, test_session, test_scope, "heartbeat", false));
  const json::Value second_beat = watch.next_other();
  ASSERT_EQ(second_beat["type"], "heartbeat");
  EXPECT_GE(second_beat["elapsedMs"], first_beat["elapsedMs"]);
  EXPECT_GE(second_beat["recordedMs"], first_beat["recordedMs"]);
  // next_other() has kept every sample that came ahead of the beat, so the counts are those at the
  // beat. The longer track decides: 17,600 samples make 17,600 * 1000 / 16000 = 1100 ms.
  const std::size_t sent = std::max(watch.track(0).samples.size(), watch.track(1).samples.size());
  EXPECT_EQ(second_beat["recordedMs"], sent * 1000 / 16000);

  ASSERT_TRUE(send_capture_control(helper, test_session, test_scope, "stop", false));
  EXPECT_TRUE(helper.closed());
}

// The helper is started directly, so nothing on this side ends it when a pipe closes. Exit code 0
// stands for the ended input and 1 for the lost output.
TEST_F(SoundServerTest, TheHelperEndsByItselfWhenItsInputEndsOrItsOutputIsGone) {
  for (const bool input_ends : {true, false}) {
    SCOPED_TRACE(input_ends ? "input ends" : "output gone");
    auto helper = start_helper();
    ASSERT_TRUE(helper.child);
    ASSERT_TRUE(helper.input->write_all(start_line(test_session), 5s));
    // Held in an optional so that the reader, and with it the read end of the pipe, can be
    // destroyed in the middle of the test.
    std::optional<os::LineReader> lines;
    lines.emplace(std::move(helper.output), 1 << 20);
    for (;;) {
      const auto next = lines->next(20s);
      ASSERT_EQ(next.kind, os::LineReader::Kind::Line);
      // Packets flow only once it records, and in the second case a failed write of a packet is
      // how the helper learns that its reader is gone.
      if (is_state(parse_event(next.text), "recording")) break;
    }
    if (input_ends) {
      helper.input->close();
    } else {
      lines.reset();  // its next packet finds no reader
    }
    const auto exit = helper.child->wait_for_exit(10s);
    ASSERT_TRUE(exit) << "the helper is still running";
    EXPECT_EQ(exit->code, input_ends ? 0 : 1);
  }
}

TEST(HelperWithoutSoundServer, SaysTheAudioIsUnavailable) {
  TempDir dir;
  auto os = os::make_posix_os();
  // The server address names a socket that does not exist, and the empty home folder keeps a
  // user's own sound settings out of the test.
  auto started = os->start_process(
      {QM_TEST_HELPER, {}, {{"PULSE_SERVER", "unix:" + (dir.path() / "none").string()}, {"HOME", dir.path()}}});
  ASSERT_TRUE(started);
  ASSERT_TRUE(started.value().input->write_all(start_line(test_session), 5s));
  os::LineReader lines(std::move(started.value().output), 1 << 20);
  std::vector<json::Value> events;
  // The loop also ends on a timeout or a broken line, so the exact count below is what shows that
  // both events came.
  for (auto next = lines.next(20s); next.kind == os::LineReader::Kind::Line; next = lines.next(20s)) {
    events.push_back(parse_event(next.text));
  }
  ASSERT_EQ(events.size(), 2u);
  EXPECT_TRUE(is_state(events[0], "starting"));
  EXPECT_EQ(events[1]["type"], "unavailable");
  for (const auto& event : events) EXPECT_EQ(event["sessionId"], test_session);
}

}  // namespace
}  // namespace qm::capture
