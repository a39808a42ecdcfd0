// A process that records through the host, with the scripted helper and real
// recovery files, killed with SIGKILL at an arbitrary moment: the files it
// leaves still describe the last checkpoint it reported as written.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <optional>
#include <vector>
#include <sstream>

#include "host_fixture.hpp"

namespace qm::capture::testing {
namespace {

namespace fs = std::filesystem;

struct Checkpoint {
  std::uint64_t step = 0;
  std::string state;
  std::uint64_t recorded_ms = 0;
};

// What the recording process reports after each checkpoint: "<step> <state> <recorded ms>".
Checkpoint parse_report(const std::string& line) {
  Checkpoint report;
  std::istringstream(line) >> report.step >> report.state >> report.recorded_ms;
  return report;
}

std::string checkpoint_text(const std::string& session, const std::string& state, std::uint64_t ms) {
  return "1\n" + session + "\n" + test_sha + "\n" + state + "\n" + std::to_string(ms) + "\n";
}

class HostKill : public HostTest {
 public:
  // The recording process: start, then the helper's heartbeats, with a pause
  // and a resume asked by the host in turn, reporting each checkpoint as written.
  [[noreturn]] void record_until_killed(int out) {
    const RecordingBinding binding = recording();
    report(out, binding);
    std::uint64_t elapsed = 0;
    std::uint64_t recorded = 0;
    for (int i = 1; i < 100'000; ++i) {
      elapsed += 100;
      const bool paused = state_of(binding) == "paused";
      if (!paused) recorded += 100;
      Result<json::Value> answer = make_error("none");
      if (i % 10 == 4) {
        answer = answered(binding, "pause", [&] { return host().pause_recording(binding); },
                          {{"type", "state"}, {"state", "paused"}});
      } else if (i % 10 == 7) {
        answer = answered(binding, "resume", [&] { return host().resume_recording(binding); },
                          {{"type", "state"}, {"state", "recording"}});
      } else {
        // The helper's clocks, as it sends them unasked; each writes a checkpoint.
        side_->feed(helper_line(binding.session_id,
                                {{"type", "heartbeat"}, {"elapsedMs", elapsed}, {"recordedMs", recorded}}));
        if (run_event_pass(*os_, host(), binding)) answer = json::Value(nullptr);
      }
      if (!answer) _exit(3);
      report(out, binding);
    }
    _exit(4);
  }

  void report(int out, const RecordingBinding& binding) {
    std::string line;
    {
      auto guard = contents();
      auto live = require_same_recording(*guard, binding);
      if (!live || !live.value()->recovery) _exit(5);
      const RecoveryWriter& writer = *live.value()->recovery;
      const std::string state = live.value()->state == RecordingState::Paused ? "paused" : "recording";
      line = std::to_string(writer.step) + " " + state + " " + std::to_string(writer.last_recorded) + "\n";
    }
    if (::write(out, line.data(), line.size()) != static_cast<ssize_t>(line.size())) _exit(6);
  }
};

// Reads the recording process's reports, kills it `delay` after `reports` have
// come, then takes what it wrote before it died. The last whole report, if any.
std::optional<Checkpoint> kill_after(pid_t pid, int in, int reports, std::chrono::microseconds delay) {
  std::string text;
  bool killed = false;
  char buffer[4096];
  for (;;) {
    pollfd ready{in, POLLIN, 0};
    if (::poll(&ready, 1, 20'000) <= 0) break;
    const ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    if (!killed && std::count(text.begin(), text.end(), '\n') >= reports) {
      std::this_thread::sleep_for(delay);
      ::kill(pid, SIGKILL);
      killed = true;
    }
  }
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
  const std::size_t end = text.rfind('\n');
  if (end == std::string::npos) return std::nullopt;
  const std::size_t begin = text.rfind('\n', end - 1);
  return parse_report(text.substr(begin == std::string::npos ? 0 : begin + 1, end - (begin == std::string::npos ? 0 : begin + 1)));
}

TEST_F(HostKill, TheRecordsDescribeTheLastCheckpointReportedAsWritten) {
  // A fork copies only this thread: with others running, their locks could stay held in the child.
  const auto threads = std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator());
  if (threads > 1) GTEST_SKIP() << threads << " threads run in this process; run this test alone, as ctest does";
  // Delays spread the kill over the steps of a checkpoint's write.
  const std::pair<int, std::chrono::microseconds> rounds[] = {
      {1, 0us}, {3, 150us}, {9, 400us}, {27, 900us}, {40, 1700us}, {60, 2600us}, {81, 3500us}};
  for (const auto& [reports, delay] : rounds) {
    SCOPED_TRACE(reports);
    use_data_dir(dir_.path() / ("data-" + std::to_string(reports)));
    int pipe_ends[2];
    ASSERT_EQ(::pipe(pipe_ends), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(pipe_ends[0]);
      record_until_killed(pipe_ends[1]);
    }
    ::close(pipe_ends[1]);
    const auto last = kill_after(pid, pipe_ends[0], reports, delay);
    ::close(pipe_ends[0]);
    ASSERT_TRUE(last) << "the recording process reported nothing";

    // The chain: the identity, one or two checkpoints in a row, perhaps the next one's temporary file.
    std::string session;
    std::map<std::uint64_t, std::string> checkpoints;
    std::vector<std::string> temporary;
    for (const auto& entry : fs::directory_iterator(recovery_folder(data_dir_))) {
      const std::string name = entry.path().filename().string();
      const std::string stem = name.substr(0, 36);
      const std::string rest = name.substr(36);
      if (rest == ".owner") {
        session = stem;
      } else if (rest == ".state") {
        checkpoints[1] = read_text(entry.path());
      } else if (rest.ends_with(".state")) {
        checkpoints[std::stoull(rest.substr(1))] = read_text(entry.path());
      } else {
        ASSERT_TRUE(rest.ends_with(".tmp")) << name;
        temporary.push_back(name);
      }
    }
    ASSERT_EQ(session.size(), 36u);
    ASSERT_FALSE(checkpoints.empty());
    ASSERT_LE(checkpoints.size(), 2u);
    ASSERT_LE(temporary.size(), 1u);
    const auto [newest, text] = *checkpoints.rbegin();
    if (checkpoints.size() == 2) {
      EXPECT_EQ(checkpoints.begin()->first + 1, newest);
    }

    // The newest is the one reported, or the next, written whole before the report could go out.
    if (newest == last->step) {
      EXPECT_EQ(text, checkpoint_text(session, last->state, last->recorded_ms));
    } else {
      ASSERT_EQ(newest, last->step + 1) << text;
      bool whole = false;
      for (const char* state : {"recording", "paused"}) {
        for (const std::uint64_t ms : {last->recorded_ms, last->recorded_ms + 100}) {
          whole = whole || text == checkpoint_text(session, state, ms);
        }
      }
      EXPECT_TRUE(whole) << text;
    }
  }
}

}  // namespace
}  // namespace qm::capture::testing
