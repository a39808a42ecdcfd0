#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "os/os.hpp"

namespace qm::os {
namespace {

using namespace std::chrono_literals;
using Kind = LineReader::Kind;

StartedProcess start(ProcessLaunch launch) {
  auto started = make_posix_os()->start_process(launch);
  EXPECT_TRUE(started) << (started ? "" : started.error().message);
  if (!started) return {};
  return std::move(started).value();
}

ProcessLaunch shell(const std::string& script) { return {"/bin/sh", {"-c", script}, {}}; }

std::vector<std::string> all_lines(std::unique_ptr<PipeReader> pipe) {
  LineReader reader(std::move(pipe), 1 << 16);
  std::vector<std::string> lines;
  for (auto next = reader.next(10s); next.kind == Kind::Line; next = reader.next(10s)) lines.push_back(next.text);
  return lines;
}

TEST(Process, TalksToAChildLineByLine) {
  auto cat = start({"/bin/cat", {}, {}});
  ASSERT_TRUE(cat.child && cat.input && cat.output && cat.error);
  LineReader lines(std::move(cat.output), 1024);
  ASSERT_TRUE(cat.input->write_all("first\nsecond\r\nthi", 5s));
  EXPECT_EQ(lines.next(10s).text, "first");
  EXPECT_EQ(lines.next(10s).text, "second\r");
  EXPECT_EQ(lines.next(50ms).kind, Kind::TimedOut);  // half a line is kept
  EXPECT_EQ(cat.child->wait_for_exit(0s), std::nullopt);
  ASSERT_TRUE(cat.input->write_all("rd\n", 5s));
  EXPECT_EQ(lines.next(10s).text, "third");
  cat.input->close();
  EXPECT_EQ(lines.next(10s).kind, Kind::End);
  auto exit = cat.child->wait_for_exit(10s);
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->code, 0);
}

TEST(Process, LinesAreCutAtTheirLimitAndTheEndOfTheStreamIsTold) {
  struct Step {
    Kind kind;
    std::string text;
  };
  struct Case {
    const char* output;  // printf format
    std::vector<Step> steps;
  };
  // A limit of 8 bytes, the line feed counted.
  const std::vector<Case> cases = {
      {"1234567\\n12345678\\n", {{Kind::Line, "1234567"}, {Kind::TooLong, ""}, {Kind::TooLong, ""}}},
      {"123456789", {{Kind::TooLong, ""}}},
      {"a\\n\\nb\\r\\n", {{Kind::Line, "a"}, {Kind::Line, ""}, {Kind::Line, "b\r"}, {Kind::End, ""}, {Kind::End, ""}}},
      {"a\\nb", {{Kind::Line, "a"}, {Kind::Truncated, ""}, {Kind::Truncated, ""}}},
      {"", {{Kind::End, ""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    auto child = start({"/usr/bin/printf", {c.output}, {}});
    LineReader reader(std::move(child.output), 8);
    for (const auto& step : c.steps) {
      const auto next = reader.next(10s);
      EXPECT_EQ(next.kind, step.kind);
      EXPECT_EQ(next.text, step.text);
    }
  }
}

TEST(Process, ArgumentsAndEnvironmentArriveAsGivenWithoutAShell) {
  setenv("QM_TEST_KEPT", "kept", 1);
  setenv("QM_TEST_REPLACED", "old", 1);
  auto echo = start({"/bin/echo", {"a  b", "$HOME", "x;touch /tmp/qm-never", "`id`"}, {}});
  EXPECT_EQ(all_lines(std::move(echo.output)), std::vector<std::string>{"a  b $HOME x;touch /tmp/qm-never `id`"});

  ProcessLaunch env = shell("echo \"$QM_TEST_KEPT $QM_TEST_REPLACED $QM_TEST_ADDED\"");
  env.environment = {{"QM_TEST_REPLACED", "new"}, {"QM_TEST_ADDED", "a=b c"}};
  auto printed = start(env);
  EXPECT_EQ(all_lines(std::move(printed.output)), std::vector<std::string>{"kept new a=b c"});
  unsetenv("QM_TEST_KEPT");
  unsetenv("QM_TEST_REPLACED");
}

TEST(Process, ErrorOutputAndExitCodeAreTheChildsOwn) {
  auto failing = start(shell("echo out; echo oops >&2; exit 3"));
  EXPECT_EQ(all_lines(std::move(failing.error)), std::vector<std::string>{"oops"});
  EXPECT_EQ(all_lines(std::move(failing.output)), std::vector<std::string>{"out"});
  auto exit = failing.child->wait_for_exit(10s);
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->code, 3);
}

TEST(Process, NullStreamsGiveNoPipes) {
  ProcessLaunch launch{"/bin/cat", {}, {}};
  launch.input = ChildStream::Null;
  launch.error = ChildStream::Null;
  auto cat = start(launch);
  EXPECT_FALSE(cat.input);
  EXPECT_FALSE(cat.error);
  EXPECT_TRUE(all_lines(std::move(cat.output)).empty());  // end of input at once
  auto exit = cat.child->wait_for_exit(10s);
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->code, 0);
}

TEST(Process, RefusesWhatCannotStart) {
  auto os = make_posix_os();
  const std::vector<ProcessLaunch> refused = {
      {"cat", {}, {}},
      {"/nonexistent/program", {}, {}},
      {"/etc/hostname", {}, {}},  // not executable
      {"/bin/echo", {std::string("a\0b", 3)}, {}},
      {"/bin/echo", {}, {{"A=B", "c"}}},
  };
  for (const auto& launch : refused) {
    SCOPED_TRACE(launch.program.string());
    EXPECT_FALSE(os->start_process(launch));
  }
}

TEST(Process, NoDescriptorReachesTheChildBeyondItsThree) {
  // One descriptor without close-on-exec, and the pipes of another child.
  const int stray = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(stray, 0);
  auto other = start({"/bin/cat", {}, {}});
  auto listing = start({"/bin/ls", {"/proc/self/fd"}, {}});
  // ls's own descriptor for the folder it lists is 3.
  EXPECT_EQ(all_lines(std::move(listing.output)), (std::vector<std::string>{"0", "1", "2", "3"}));
  ::close(stray);
}

TEST(Process, AChildOutlivesTheThreadThatStartedIt) {
  StartedProcess cat;
  std::thread starter([&] { cat = start({"/bin/cat", {}, {}}); });
  starter.join();
  ASSERT_TRUE(cat.input);
  LineReader lines(std::move(cat.output), 1024);
  ASSERT_TRUE(cat.input->write_all("still here\n", 5s));
  EXPECT_EQ(lines.next(10s).text, "still here");
}

TEST(Process, EndingAChildIsBoundedEvenWhenItIgnoresTheRequest) {
  struct Case {
    const char* name;
    std::string script;
    Monotonic grace;
  };
  const std::vector<Case> cases = {
      {"honours the request", "echo ready; read line", 10s},
      {"ignores the request", "trap '' TERM; echo ready; read line", 200ms},
      {"killed at once", "trap '' TERM; echo ready; read line", 0s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto child = start(shell(c.script));
    LineReader lines(std::move(child.output), 1024);
    ASSERT_EQ(lines.next(10s).text, "ready");  // the trap is set
    const auto before = std::chrono::steady_clock::now();
    auto ended = child.child->end(c.grace);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended.value().code, std::nullopt);  // by a signal
    if (c.grace == 200ms) {
      EXPECT_GE(std::chrono::steady_clock::now() - before, c.grace);
    }
    EXPECT_TRUE(child.child->wait_for_exit(0s));  // reaped; asking again is harmless
    EXPECT_TRUE(child.child->end(1s));
  }
}

TEST(Process, AWriteToAChildThatDoesNotReadGivesUpAtItsBound) {
  auto sleeper = start(shell("exec /bin/sleep 60"));
  const std::string block(1 << 20, 'x');  // more than a pipe holds
  auto written = sleeper.input->write_all(block, 200ms);
  EXPECT_FALSE(written);
  ASSERT_TRUE(sleeper.child->end(0s));
  // The reader is gone now: a write fails instead of raising SIGPIPE.
  EXPECT_FALSE(sleeper.input->write_all("more\n", 1s));
}

TEST(Process, DestroyingAChildEndsIt) {
  pid_t pid = 0;
  {
    auto cat = start({"/bin/cat", {}, {}});
    pid = static_cast<pid_t>(cat.child->id());
    EXPECT_EQ(::kill(pid, 0), 0);
  }
  EXPECT_NE(::kill(pid, 0), 0);  // killed and reaped: no such process
}

// A child's state letter from /proc, or none when the process is gone.
std::optional<char> process_state(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  if (close == std::string::npos || close + 2 >= text.size()) return std::nullopt;
  return text[close + 2];
}

TEST(ProcessDeathTest, AChildEndsWithItsParent) {
  // A fresh process for the parent: a forked copy of this one would lack the
  // threads it started.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The test runs again in the fresh process: the file's name goes by the environment.
  if (std::getenv("QM_CHILD_PID_FILE") == nullptr) {
    char name[] = "/tmp/qm-child-pid.XXXXXX";
    const int fd = ::mkstemp(name);
    ASSERT_GE(fd, 0);
    ::close(fd);
    setenv("QM_CHILD_PID_FILE", name, 1);
  }
  const std::string file = std::getenv("QM_CHILD_PID_FILE");
  EXPECT_EXIT(
      {
        auto started = make_posix_os()->start_process({"/bin/sleep", {"60"}, {}});
        if (!started) std::_Exit(2);
        std::ofstream(file) << started.value().child->id();
        std::_Exit(0);  // no destructor runs: only the parent's end can end the child
      },
      ::testing::ExitedWithCode(0), "");
  std::ifstream in(file);
  pid_t pid = 0;
  in >> pid;
  ::unlink(file.c_str());
  unsetenv("QM_CHILD_PID_FILE");
  ASSERT_GT(pid, 0);
  bool gone = false;
  for (int i = 0; i < 1000 && !gone; ++i) {
    const auto state = process_state(pid);
    gone = !state || *state == 'Z' || *state == 'X';
    if (!gone) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(gone);
}

}  // namespace
}  // namespace qm::os
