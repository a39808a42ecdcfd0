/*
 * Checks the capture helper's line protocol from this side: the control lines that are sent, the
 * launch and its refusals, and how the reader cuts the helper's output into lines. Real programs
 * stand in for the helper where bytes or processes matter: cat echoes each control line, and a
 * shell prints chosen output. Where only the checks matter, a HelperProcess is built by hand
 * around a recording writer. A launch sends the start line itself, so each test that launches a
 * helper finds that line first in the channel, ahead of the replies to its own controls.
 */
#include <signal.h>

#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "capture/helper_channel.hpp"
#include "capture/helper_launch.hpp"
#include "capture/helper_process.hpp"
#include "capture/helper_reader.hpp"
#include "os/fake/fake_os.hpp"
#include "helper_test_support.hpp"

namespace qm::capture {
namespace {

using namespace std::chrono_literals;
using namespace testing;

// Spells the line out by hand rather than through the JSON writer, so that member order and
// spacing are checked too. The fixed text, the 64-character scope and the 36-character session
// make 149 bytes; the type and true or false come on top.
std::string expected_line(const std::string& type, const std::string& session, bool explicit_request) {
  return "{\"type\":\"" + type + "\",\"scope\":\"" + test_scope + "\",\"sessionId\":\"" + session +
         "\",\"explicit\":" + (explicit_request ? "true" : "false") + "}";
}

// Signal 0 only asks whether the process exists. An ended child that nobody has waited for still
// exists, so this turns true only once the child has been reaped as well.
bool process_gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// `cat` as the helper hands every control line straight back as an event line.
TEST(HelperControl, EachControlLineReachesTheHelperByteForByte) {
  // The session must come back in the same case, since the comparison is on bytes.
  const std::string session = "0F8FAD5B-D9CB-469F-A165-70867728950E";  // upper case passes
  auto os = os::make_posix_os();
  auto helper = launch_native_capture(*os, *open_program(*os, "/bin/cat"), {session, test_scope});
  ASSERT_TRUE(helper) << helper.error().message;
  struct Step {
    const char* type;
    bool explicit_request;
    std::size_t bytes;  // with the line feed
  };
  // The sizes follow from the 149 fixed bytes. For start with true that is 149 + 5 + 4 = 158, and
  // the line feed makes 159; heartbeat with false gives 149 + 9 + 5 + 1 = 164.
  const Step steps[] = {
      {"start", true, 159}, {"pause", false, 160}, {"resume", true, 160}, {"heartbeat", false, 164}, {"stop", false, 159},
  };
  for (const Step& step : steps) {
    // The launch has already sent start, and send_capture_control refuses that type, so the first
    // step only reads.
    if (std::string(step.type) != "start") {
      ASSERT_TRUE(send_capture_control(*helper.value(), session, test_scope, step.type, step.explicit_request))
          << step.type;
    }
    const auto line = next_line(*helper.value());
    ASSERT_TRUE(line) << step.type;
    EXPECT_EQ(*line, expected_line(step.type, session, step.explicit_request));
    // The reader takes the line feed off, so it is added back before the sizes are compared.
    EXPECT_EQ(line->size() + 1, step.bytes) << step.type;
  }
  // Sending stop closes the helper on this side as well, without a call to close().
  EXPECT_TRUE(helper.value()->closed());
}

// Records what reaches the helper's input, one entry per write.
class RecordingInput final : public os::PipeWriter {
 public:
  // The HelperProcess takes ownership of this writer, so the entries go to a vector that the test
  // keeps. That vector must outlive the helper, which is why the tests declare it first.
  explicit RecordingInput(std::vector<std::string>& writes, bool fail) : writes_(writes), fail_(fail) {}
  Result<void> write_all(std::string_view bytes, Duration) override {
    // A failing pipe records nothing, so the broken pipe case expects no writes.
    if (fail_) return make_error("The child has closed its input.");
    writes_.emplace_back(bytes);
    return {};
  }
  void close() override {}

 private:
  std::vector<std::string>& writes_;
  bool fail_;
};

TEST(HelperControl, SendingChecksTheSessionTheTypeAndTheClosedFlag) {
  struct Control {
    std::string session;
    std::string scope;
    std::string type;
    bool explicit_request;
  };
  const std::string other_session = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
  struct Case {
    const char* name;
    std::vector<Control> before;  // sent first, each must succeed
    Control control;
    bool pipe_fails;
    const char* error;  // nullptr: success
    std::size_t writes;  // by `control` alone
  };
  // The last cases fix the order of the checks after a stop: a foreign session is refused as
  // foreign even then, a second stop succeeds without writing, and any other control meets
  // "Recording closed". A resume must be explicit; with false it counts as an invalid control.
  const Case cases[] = {
      {"pause", {}, {test_session, test_scope, "pause", false}, false, nullptr, 9},
      {"heartbeat", {}, {test_session, test_scope, "heartbeat", false}, false, nullptr, 9},
      {"resume", {}, {test_session, test_scope, "resume", true}, false, nullptr, 9},
      {"stop", {}, {test_session, test_scope, "stop", false}, false, nullptr, 9},
      {"other session", {}, {other_session, test_scope, "pause", false}, false,
       "Original recording session required", 0},
      {"other scope", {}, {test_session, std::string(64, 'd'), "stop", false}, false,
       "Original recording session required", 0},
      {"start", {}, {test_session, test_scope, "start", true}, false, "Invalid capture control", 0},
      {"unknown", {}, {test_session, test_scope, "rewind", false}, false, "Invalid capture control", 0},
      {"implicit resume", {}, {test_session, test_scope, "resume", false}, false, "Invalid capture control", 0},
      {"broken pipe", {}, {test_session, test_scope, "pause", false}, true, "Native capture control closed", 0},
      {"second stop", {{test_session, test_scope, "stop", false}}, {test_session, test_scope, "stop", false}, false,
       nullptr, 0},
      {"pause after stop", {{test_session, test_scope, "stop", false}}, {test_session, test_scope, "pause", false},
       false, "Recording closed", 0},
      {"other session after stop", {{test_session, test_scope, "stop", false}},
       {other_session, test_scope, "stop", false}, false, "Original recording session required", 0},
  };
  for (const Case& c : cases) {
    std::vector<std::string> writes;
    auto [sender, receiver] = make_helper_line_channel();
    HelperProcess helper({test_session, test_scope}, std::make_shared<SharedHelperChild>(),
                         std::make_unique<RecordingInput>(writes, c.pipe_fails), std::move(receiver));
    for (const Control& before : c.before) {
      ASSERT_TRUE(send_capture_control(helper, before.session, before.scope, before.type, before.explicit_request));
    }
    // Drops what the earlier controls wrote, so that the count below belongs to the control under
    // test alone.
    writes.clear();
    auto sent = send_capture_control(helper, c.control.session, c.control.scope, c.control.type,
                                     c.control.explicit_request);
    EXPECT_EQ(sent ? std::string() : sent.error().message, c.error ? c.error : "") << c.name;
    EXPECT_EQ(writes.size(), c.writes) << c.name;
    if (c.writes > 0) {
      std::string line;
      // One line reaches the pipe in several writes, so the pieces are joined before they are
      // compared. The line feed is part of what is sent.
      for (const auto& piece : writes) line += piece;
      EXPECT_EQ(line, expected_line(c.control.type, test_session, c.control.explicit_request) + "\n") << c.name;
    }
  }
}

TEST(HelperControl, AClosedHelperRefusesAllButStop) {
  std::vector<std::string> writes;
  auto [sender, receiver] = make_helper_line_channel();
  HelperProcess helper({test_session, test_scope}, std::make_shared<SharedHelperChild>(),
                       std::make_unique<RecordingInput>(writes, false), std::move(receiver));
  helper.close();
  EXPECT_EQ(send_capture_control(helper, test_session, test_scope, "heartbeat", false).error().message,
            "Recording closed");
  EXPECT_TRUE(send_capture_control(helper, test_session, test_scope, "stop", false));
  EXPECT_TRUE(writes.empty());
  // The sender is still alive in this scope, so the disconnect comes from close() and not from a
  // sender that went away.
  EXPECT_EQ(helper.try_receive_line().kind, HelperLineReceiver::Kind::Disconnected);
}

TEST(HelperLaunch, RefusesABadSessionBeforeAnyStartAndReportsAFailedStart) {
  TempDir dir;
  os::fake::FakeOs os(dir.path());
  // Each start would fail with the "unavailable" text. A case that reports the owner text instead
  // was therefore refused before a start was tried.
  os.fail_always("start_process", "no processes here");
  struct Case {
    std::string session_id;
    std::string scope;
    const char* error;
  };
  // The scope must be exactly 64 hex digits: 63, 65 and a final g are refused. The sessions are
  // one character short, have the first hyphen one place late at the right length, or end in a g.
  // The last case passes these checks, upper case included, and so reaches the start that fails.
  const Case cases[] = {
      {test_session, std::string(63, 'a'), "Explicit Start and original capture owner required"},
      {test_session, std::string(65, 'a'), "Explicit Start and original capture owner required"},
      {test_session, std::string(63, 'a') + "g", "Explicit Start and original capture owner required"},
      {"0f8fad5b-d9cb-469f-a165-70867728950", test_scope, "Explicit Start and original capture owner required"},
      {"0f8fad5bd-9cb-469f-a165-70867728950e", test_scope, "Explicit Start and original capture owner required"},
      {"0f8fad5b-d9cb-469f-a165-70867728950g", test_scope, "Explicit Start and original capture owner required"},
      {test_session, std::string(64, 'F'), "Native recording unavailable in this app build"},
  };
  for (const Case& c : cases) {
    auto launched = launch_native_capture(os, *open_program(os, "/bin/cat"), {c.session_id, c.scope});
    ASSERT_FALSE(launched) << c.session_id << " " << c.scope;
    EXPECT_EQ(launched.error().message, c.error) << c.session_id << " " << c.scope;
  }
  // Started from its descriptor, a script finds no file for its interpreter.
  const auto script = dir.path() / "helper.sh";
  write_text(script, "#!/bin/sh\nexec cat\n", true);
  auto posix = os::make_posix_os();
  auto refused = launch_native_capture(*posix, *open_program(*posix, script), {test_session, test_scope});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Native recording unavailable in this app build");
}

// The process whose program is `file`; -1 when there is none.
pid_t process_running(const std::filesystem::path& file) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    // Entries that are not processes have no exe link; the error code keeps them from throwing,
    // and the empty path they give matches nothing.
    std::error_code ec;
    if (std::filesystem::read_symlink(entry.path() / "exe", ec) == file) return std::stoi(entry.path().filename());
  }
  return -1;
}

TEST(HelperLaunch, ClosingEndsTheHelper) {
  TempDir dir;
  // A copy under its own path tells this helper apart from any other cat on the machine.
  const auto copy = dir.path() / "helper";
  std::filesystem::copy_file("/bin/cat", copy);
  auto os = os::make_posix_os();
  auto helper = launch_native_capture(*os, *open_program(*os, copy), {test_session, test_scope});
  ASSERT_TRUE(helper) << helper.error().message;
  ASSERT_TRUE(next_line(*helper.value()));  // the start, echoed: the helper runs
  const pid_t pid = process_running(copy);
  ASSERT_GT(pid, 0);
  helper.value()->close();
  // There is no waiting here: by the time close() returns, the process must be ended and reaped.
  EXPECT_TRUE(process_gone(pid));
}

// The reader against a shell that writes the lines, then stays until ended.
TEST(HelperReader, CutsLinesWithinTheLimitsAndEndsTheHelperWhenItStops) {
  // The limit counts the line feed: 524287 bytes and the feed make 524288, which is still taken.
  // One byte more ends the reading.
  const std::string a_line_at_the_limit = "head -c 524287 /dev/zero | tr '\\0' a; echo;";
  const std::string a_line_above_it = "head -c 524288 /dev/zero | tr '\\0' b; echo;";
  struct Case {
    const char* name;
    std::string script;
    std::vector<std::string> lines;  // what reaches the channel before it disconnects
  };
  std::vector<std::string> sixty_five;
  std::string sixty_five_script;
  // The channel has 64 slots, so the script prints one line more than fits, and only the first 64
  // are expected.
  for (int i = 1; i <= 65; ++i) {
    sixty_five_script += "echo line" + std::to_string(i) + ";";
    if (i <= 64) sixty_five.push_back("line" + std::to_string(i));
  }
  // Where a script ends in "exec sleep 30", the shell would outlive the wait, so its end proves
  // that the reader stopped it. A last line without a line feed is dropped, and a carriage return
  // stays in the line. The bytes 355 240 200 in octal are ED A0 80, an encoded surrogate, which
  // strict UTF-8 refuses like the lone 377. Lines taken before the bad one are still delivered.
  const Case cases[] = {
      {"at the limit", a_line_at_the_limit + "echo after", {std::string(524'287, 'a'), "after"}},
      {"above the limit", "echo before;" + a_line_above_it + "echo never; exec sleep 30", {"before"}},
      {"truncated", "printf 'one\\ntwo'", {"one"}},
      {"carriage return", "printf 'crlf\\r\\n'", {"crlf\r"}},
      {"invalid UTF-8", "printf 'ok\\n\\377bad\\nafter\\n'; exec sleep 30", {"ok"}},
      {"lone surrogate", "printf 'ok\\n\\355\\240\\200\\n'; exec sleep 30", {"ok"}},
      {"full channel", sixty_five_script + "exec sleep 30", sixty_five},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const auto pid_file = dir.path() / "pid";
    // The shell writes its own process id, which exec keeps for the sleep. The redirection creates
    // the file before the text is in it, so the test waits for text and not for the file.
    const std::string script = "echo $$ >'" + pid_file.string() + "';" + c.script;
    auto started = os::make_posix_os()->start_process(
        {"/bin/sh", {"-c", script}, {}, os::ChildStream::Null, os::ChildStream::Pipe, os::ChildStream::Null});
    ASSERT_TRUE(started) << c.name;
    auto child = std::make_shared<SharedHelperChild>(std::move(started.value().child));
    auto [sender, receiver] = make_helper_line_channel();
    ASSERT_TRUE(run_reader_thread(std::move(started.value().output), std::move(sender), child));
    // Gives up the test's own hold on the child, which from here on is the reader's to end.
    child.reset();
    // Nothing is taken until the reader has ended the shell, so the 64 slots fill.
    ASSERT_TRUE(eventually([&] { return !read_text(pid_file).empty(); })) << c.name;
    const pid_t pid = std::stoi(read_text(pid_file));
    EXPECT_TRUE(eventually([&] { return process_gone(pid); })) << c.name;
    std::vector<std::string> lines;
    bool disconnected = false;
    // An empty channel just means another try. The disconnect shows only after the queued lines
    // are taken, so none is missed.
    ASSERT_TRUE(eventually([&] {
      auto taken = receiver.try_receive();
      if (taken.kind == HelperLineReceiver::Kind::Line) lines.push_back(std::move(taken.line));
      disconnected = taken.kind == HelperLineReceiver::Kind::Disconnected;
      return disconnected;
    })) << c.name;
    EXPECT_EQ(lines, c.lines) << c.name;
  }
}

}  // namespace
}  // namespace qm::capture
