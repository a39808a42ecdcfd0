// The whole recording cycle through the program's recording host: the helper
// as the build signed it, found and checked as the program finds it, recording
// from the test's sound server over real pipes, with its events forwarded by
// the event thread to a page that takes every packet. The OS clock is real.
#include <signal.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "capture/helper_launch.hpp"
#include "capture/host.hpp"
#include "capture/recovery.hpp"
#include "capture/requests.hpp"
#include "capture_fixture.hpp"
#include "common/base64.hpp"
#include "common/json.hpp"
#include "helper_test_support.hpp"
#include "sound_server.hpp"

namespace qm::capture::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

constexpr std::array<const char*, 2> track_names = {"system", "microphone"};

// What the page took, in order. The event thread is detached and may outlive
// the test, so it shares this rather than pointing into the fixture.
struct PageLog {
  std::mutex mutex;
  std::vector<json::Value> events;
};

// The program's folder is the resource folder, with the helper in binaries/.
// The thread-sanitizer build makes no program; there the helper, signed by
// the same build, also stands for the application's own executable.
struct Bundle {
  fs::path resources;
  fs::path own_executable;
};
Bundle built_bundle() {
#ifdef QM_TEST_PROGRAM
  return {fs::path(QM_TEST_PROGRAM).parent_path(), QM_TEST_PROGRAM};
#else
  return {fs::path(QM_TEST_HELPER).parent_path().parent_path(), QM_TEST_HELPER};
#endif
}

std::string string_of(const json::Value& value, const char* key) {
  const std::string* text = json::get_string(value, key);
  return text ? *text : std::string();
}

std::uint64_t number_of(const json::Value& value, const char* key) {
  const json::Value member = json::get(value, key);
  return member.is_number_unsigned() ? member.get<std::uint64_t>() : 0;
}

std::size_t track_index(const json::Value& audio) { return string_of(audio, "track") == track_names[0] ? 0 : 1; }

void append_samples(const json::Value& audio, std::vector<std::int16_t>& samples) {
  auto bytes = base64_decode_strict(string_of(audio, "pcm"), 262'500);
  ASSERT_TRUE(bytes) << bytes.error().message;
  ASSERT_TRUE(!bytes.value().empty() && bytes.value().size() % 2 == 0) << bytes.value().size();
  for (std::size_t i = 0; i + 1 < bytes.value().size(); i += 2) {
    samples.push_back(static_cast<std::int16_t>(bytes.value()[i] | (bytes.value()[i + 1] << 8)));
  }
}

// The strongest frequency from 100 Hz to 4 kHz, in 10 Hz steps.
int dominant_frequency(const std::vector<std::int16_t>& samples) {
  int strongest = 0;
  double strength = -1;
  for (int frequency = 100; frequency <= 4000; frequency += 10) {
    const double here = goertzel(samples, frequency);
    if (here > strength) {
      strength = here;
      strongest = frequency;
    }
  }
  return strongest;
}

// Children of this process that run the helper, ended or not yet reaped.
std::size_t helper_children() {
  std::size_t found = 0;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string text;
    if (!std::getline(stat, text)) continue;
    // pid (comm) state ppid ...; comm is cut to 15 bytes.
    const auto open = text.find('('), close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 1));
    char state = 0;
    long parent = 0;
    rest >> state >> parent;
    const std::string comm = text.substr(open + 1, close - open - 1);
    if (parent == ::getpid() && std::string(meeting_helper_file_name).rfind(comm, 0) == 0) ++found;
  }
  return found;
}

class HostRecorderTest : public SoundServerTest {
 protected:
  void SetUp() override {
    SoundServerTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    const Bundle bundle = built_bundle();
    data_dir_ = dir_.path() / "data";
    auto sink = std::make_shared<const EventSink>([log = log_](const json::Value& event) -> Result<void> {
      std::lock_guard lock(log->mutex);
      log->events.push_back(event);
      return {};
    });
    host_ = make_recording_host(os_, CaptureFolders{bundle.resources, data_dir_, bundle.own_executable}, sink);
  }

  void TearDown() override {
    // A test that gave up half way still leaves no helper behind.
    if (binding_) (void)host().end_recording(*binding_, EndKind::Interrupted, "Desktop app closed");
    SoundServerTest::TearDown();
  }

  RecordingHost& host() { return *host_; }

  std::vector<json::Value> page_events() {
    std::lock_guard lock(log_->mutex);
    return log_->events;
  }

  // Seconds of audio the page has taken for each track.
  std::array<double, 2> audio_seconds() {
    std::array<double, 2> seconds{};
    for (const auto& event : page_events()) {
      if (string_of(event, "type") != "audio") continue;
      seconds[track_index(event)] += static_cast<double>(string_of(event, "pcm").size() / 4 * 3) / 2 / 16000;
    }
    return seconds;
  }

  // The page's heartbeat, answered once the helper has answered its own.
  void beat(const char* state) {
    auto answer = host().heartbeat_recording(*binding_);
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ(string_of(answer.value(), "state"), state);
    const std::uint64_t recorded = number_of(answer.value(), "recordedMs");
    EXPECT_LE(recorded, number_of(answer.value(), "elapsedMs"));
    EXPECT_GE(recorded, last_recorded_ms_) << "the recorded time went back";
    last_recorded_ms_ = recorded;
  }

  // Beats as the page does while each track takes `seconds` more audio.
  void record_for(double seconds) {
    const std::array<double, 2> before = audio_seconds();
    const auto deadline = Steady::now() + 30s;
    for (;;) {
      const std::array<double, 2> now = audio_seconds();
      if (now[0] - before[0] >= seconds && now[1] - before[1] >= seconds) return;
      ASSERT_LT(Steady::now(), deadline) << "the tracks stopped coming";
      ASSERT_NO_FATAL_FAILURE(beat("recording"));
      std::this_thread::sleep_for(250ms);
    }
  }

  // Allocated and started by the host, with the real helper.
  void start_recording() {
    const FlatScope scope = project_scope();
    auto ticket = validate_capture_scope(host(), scope, test_sha, os_->clock().monotonic_now());
    ASSERT_TRUE(ticket) << ticket.error().message;
    auto allocated = host().allocate_recording(ticket.value());
    ASSERT_TRUE(allocated) << allocated.error().message;
    binding_ = allocated.value();
    auto started = host().start_recording(
        *binding_, StartScope{scope.actor_id, test_sha, scope.organization_id, scope.project_id, true, true});
    ASSERT_TRUE(started) << started.error().message;
    EXPECT_EQ(text_of(started.value()), text_of(json::Value{{"sessionId", binding_->session_id},
                                                            {"tracks", json::Value::array({"system", "microphone"})}}));
  }

  // The page's events of one type (and state).
  std::size_t page_events_of(const std::string& type, const std::string& state = "") {
    std::size_t found = 0;
    for (const auto& event : page_events()) {
      found += string_of(event, "type") == type && (state.empty() || string_of(event, "state") == state);
    }
    return found;
  }

  std::filesystem::path data_dir_;
  std::shared_ptr<RecordingHost> host_;
  std::shared_ptr<PageLog> log_ = std::make_shared<PageLog>();
  std::optional<RecordingBinding> binding_;
  std::uint64_t last_recorded_ms_ = 0;
};

TEST_F(HostRecorderTest, ARecordingRunsFromStartToStopWithTheRealHelper) {
  ASSERT_NO_FATAL_FAILURE(start_recording());
  const RecordingBinding binding = *binding_;

  ASSERT_NO_FATAL_FAILURE(record_for(2));
  auto paused = host().pause_recording(binding);
  ASSERT_TRUE(paused) << paused.error().message;
  EXPECT_EQ(string_of(paused.value(), "state"), "paused");
  const auto paused_at = Steady::now();
  ASSERT_NO_FATAL_FAILURE(beat("paused"));
  std::this_thread::sleep_for(500ms);
  const auto paused_ms = std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - paused_at).count();
  auto resumed = host().resume_recording(binding);
  ASSERT_TRUE(resumed) << resumed.error().message;
  EXPECT_EQ(string_of(resumed.value(), "state"), "recording");
  ASSERT_NO_FATAL_FAILURE(record_for(1.5));

  auto stopped = host().end_recording(binding, EndKind::Stopped, "Stopped by user");
  ASSERT_TRUE(stopped) << stopped.error().message;
  binding_.reset();
  EXPECT_EQ(string_of(stopped.value(), "state"), "stopped");
  EXPECT_EQ(string_of(stopped.value(), "reason"), "Stopped by user");
  EXPECT_EQ(helper_children(), 0u) << "the helper outlived its recording";

  // The helper's clocks (its last heartbeat) leave the paused time out.
  const std::uint64_t elapsed = number_of(stopped.value(), "elapsedMs");
  const std::uint64_t recorded = number_of(stopped.value(), "recordedMs");
  EXPECT_LE(recorded, elapsed);
  EXPECT_GE(static_cast<std::int64_t>(elapsed - recorded) + 1, paused_ms);

  // The page: the state changes in order, nothing between "paused" and the
  // next "recording", and each track numbered 1, 2, 3... across the pause.
  const std::vector<json::Value> events = page_events();
  std::vector<std::string> states;
  std::optional<std::size_t> paused_index, resumed_index;
  std::array<std::vector<std::uint64_t>, 2> sequences;
  std::array<std::array<std::size_t, 2>, 2> audio_around_pause{};  // [before, after][track]
  std::array<std::vector<std::int16_t>, 2> samples;
  for (std::size_t i = 0; i < events.size(); ++i) {
    const json::Value& event = events[i];
    EXPECT_EQ(string_of(event, "sessionId"), binding.session_id);
    const std::string type = string_of(event, "type");
    if (type == "state") {
      const std::string state = string_of(event, "state");
      EXPECT_EQ(string_of(json::get(event, "snapshot"), "state"), state) << "the snapshot is taken after the change";
      if (state == "starting") continue;
      states.push_back(state);
      if (state == "paused") paused_index = i;
      if (state == "recording" && paused_index && !resumed_index) resumed_index = i;
    } else if (type == "audio") {
      const std::size_t track = track_index(event);
      EXPECT_TRUE(string_of(event, "track") == track_names[track]) << string_of(event, "track");
      const json::Value sequence = json::get(event, "sequence");
      ASSERT_TRUE(sequence.is_number_unsigned()) << sequence.dump();
      sequences[track].push_back(sequence.get<std::uint64_t>());
      ++audio_around_pause[paused_index ? 1 : 0][track];
      ASSERT_NO_FATAL_FAILURE(append_samples(event, samples[track]));
    }
  }
  EXPECT_EQ(states, (std::vector<std::string>{"recording", "paused", "recording", "stopped"}));
  ASSERT_TRUE(paused_index && resumed_index);
  EXPECT_EQ(*resumed_index, *paused_index + 1) << "forwarded while paused: " << events[*paused_index + 1].dump();
  for (std::size_t track = 0; track < 2; ++track) {
    SCOPED_TRACE(track_names[track]);
    EXPECT_GT(audio_around_pause[0][track], 0u);
    EXPECT_GT(audio_around_pause[1][track], 0u);
    for (std::size_t i = 0; i < sequences[track].size(); ++i) {
      ASSERT_EQ(sequences[track][i], i + 1) << "a gap in the page's numbering";
    }
  }
  EXPECT_EQ(dominant_frequency(samples[0]), system_tone);
  EXPECT_EQ(dominant_frequency(samples[1]), microphone_tone);

  // On disk: the identity file and one last checkpoint, which says stopped.
  const fs::path folder = recovery_folder(data_dir_);
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  ASSERT_EQ(names.size(), 2u) << ::testing::PrintToString(names);
  ASSERT_EQ(names.count(binding.session_id + ".owner"), 1u);
  EXPECT_EQ(read_text(folder / (binding.session_id + ".owner")), "");
  names.erase(binding.session_id + ".owner");
  const std::string last = *names.begin();
  EXPECT_TRUE(last.size() > 6 && last.rfind(".state") == last.size() - 6 && last != binding.session_id + ".state")
      << last;
  EXPECT_EQ(read_text(folder / last),
            "1\n" + binding.session_id + "\n" + test_sha + "\nstopped\n" + std::to_string(recorded) + "\n");
}

// The sound server stopped (SIGSTOP) delivers nothing: the recorded time does
// not grow, each track is reported silent once; back within 10 s, its audio
// of the stop comes after all. Silent for longer, it ends the recording.
TEST_F(HostRecorderTest, ASilentSoundServerRecordsNoTimeAndAfter10sEndsTheRecording) {
  const auto server = static_cast<pid_t>(server_->id());
  struct Continue {
    pid_t server;
    ~Continue() { ::kill(server, SIGCONT); }
  } resume_at_end{server};

  ASSERT_NO_FATAL_FAILURE(start_recording());
  ASSERT_NO_FATAL_FAILURE(record_for(1));
  ASSERT_EQ(::kill(server, SIGSTOP), 0);
  const auto stopped_at = Steady::now();
  ASSERT_TRUE(eventually([&] { return page_events_of("audio_gap") == 2; }, 10s)) << page_events_of("audio_gap");
  std::set<std::string> silent;
  for (const auto& event : page_events()) {
    if (string_of(event, "type") == "audio_gap") silent.insert(string_of(event, "track"));
  }
  EXPECT_EQ(silent, (std::set<std::string>{"system", "microphone"}));
  ASSERT_NO_FATAL_FAILURE(beat("recording"));
  const std::uint64_t recorded_at_gap = last_recorded_ms_;
  const std::array<double, 2> audio_at_gap = audio_seconds();
  std::this_thread::sleep_until(stopped_at + 6s);
  ASSERT_NO_FATAL_FAILURE(beat("recording"));
  EXPECT_EQ(last_recorded_ms_, recorded_at_gap) << "time recorded without audio";
  EXPECT_EQ(audio_seconds(), audio_at_gap);
  EXPECT_EQ(page_events_of("audio_gap"), 2u) << "one report per track";

  // The server hands over what it held in parts; on a busy machine the last
  // of it may come seconds after the first. Caught up, the time recorded
  // since the gap is the time since the stop, less the latency.
  ASSERT_EQ(::kill(server, SIGCONT), 0);
  const auto ms_since_stop = [&] {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - stopped_at).count());
  };
  ASSERT_NO_FATAL_FAILURE(record_for(1));
  for (const auto caught_up_by = Steady::now() + 15s;;) {
    ASSERT_NO_FATAL_FAILURE(beat("recording"));
    if (last_recorded_ms_ - recorded_at_gap + 2000 >= ms_since_stop() || Steady::now() >= caught_up_by) break;
    std::this_thread::sleep_for(250ms);
  }
  EXPECT_GE(last_recorded_ms_ - recorded_at_gap + 2000, ms_since_stop()) << "the audio of the stop was lost";
  EXPECT_GE(last_recorded_ms_, recorded_at_gap + 6000) << "the audio of the stop was lost";
  EXPECT_EQ(page_events_of("state", "interrupted"), 0u);

  ASSERT_EQ(::kill(server, SIGSTOP), 0);
  ASSERT_TRUE(eventually([&] { return page_events_of("state", "interrupted") == 1; }, 30s));
  ::kill(server, SIGCONT);
  for (const auto& event : page_events()) {
    if (string_of(event, "type") == "state" && string_of(event, "state") == "interrupted") {
      EXPECT_EQ(string_of(json::get(event, "snapshot"), "reason"), "Native audio adapter or permission unavailable");
    }
  }
  EXPECT_TRUE(eventually([] { return helper_children() == 0; }, 10s)) << "the helper outlived its recording";
  binding_.reset();

  // Every packet the page took is numbered without a gap.
  std::array<std::uint64_t, 2> last{};
  for (const auto& event : page_events()) {
    if (string_of(event, "type") != "audio") continue;
    const std::size_t track = track_index(event);
    ASSERT_EQ(number_of(event, "sequence"), ++last[track]) << track_names[track];
  }
}

}  // namespace
}  // namespace qm::capture::testing
