#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#endif

#include "os/os.hpp"
#include "test_support.hpp"

namespace qm::os {
namespace {

using namespace std::chrono_literals;
using Kind = LineReader::Kind;
using testing::system_os;
using testing::test_child;

StartedProcess start(ProcessLaunch launch) {
  auto started = system_os()->start_process(launch);
  EXPECT_TRUE(started) << (started ? "" : started.error().message);
  if (!started) return {};
  return std::move(started).value();
}

// The test child in one of its modes (see tests/os/child/test_child.cpp).
ProcessLaunch child(std::vector<std::string> arguments) { return {test_child(), std::move(arguments), {}}; }

std::vector<std::string> all_lines(std::unique_ptr<PipeReader> pipe) {
  LineReader reader(std::move(pipe), 1 << 16);
  std::vector<std::string> lines;
  for (auto next = reader.next(10s); next.kind == Kind::Line; next = reader.next(10s)) lines.push_back(next.text);
  return lines;
}

TEST(Process, TalksToAChildLineByLine) {
  auto cat = start(child({"cat"}));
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
    const char* output;  // \n and \r stand for line ends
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
    auto written = start(child({"write", c.output}));
    LineReader reader(std::move(written.output), 8);
    for (const auto& step : c.steps) {
      const auto next = reader.next(10s);
      EXPECT_EQ(next.kind, step.kind);
      EXPECT_EQ(next.text, step.text);
    }
  }
}

TEST(Process, ArgumentsAndEnvironmentArriveAsGivenWithoutAShell) {
  // Shell words, and what the Windows command line must quote.
  const std::vector<std::string> arguments = {
      "a  b", "$HOME", "x;touch qm-never", "`id`", "%PATH%", "", "say \"hi\"", "back\\slash\\", "a\\\\\"b", "\\",
      "tab\there", "\xc3\xa9t\xc3\xa9"};
  std::vector<std::string> launched = {"args"};
  launched.insert(launched.end(), arguments.begin(), arguments.end());
  auto printed_arguments = start(child(launched));
  EXPECT_EQ(all_lines(std::move(printed_arguments.output)), arguments);

  testing::set_env("QM_TEST_KEPT", "kept");
  testing::set_env("QM_TEST_REPLACED", "old");
  ProcessLaunch env = child({"env", "QM_TEST_KEPT", "QM_TEST_REPLACED", "QM_TEST_ADDED"});
  env.environment = {{"QM_TEST_REPLACED", "new"}, {"QM_TEST_ADDED", "a=b c"}};
  auto printed = start(env);
  EXPECT_EQ(all_lines(std::move(printed.output)), std::vector<std::string>{"kept new a=b c"});
  testing::set_env("QM_TEST_KEPT", std::nullopt);
  testing::set_env("QM_TEST_REPLACED", std::nullopt);
}

// The recording helper is started by its canonical path (on Windows the extended-length form).
TEST(Process, StartsAProgramByItsCanonicalPath) {
  auto canonical = system_os()->canonical_path(test_child());
  ASSERT_TRUE(canonical) << canonical.error().message;
  auto started = start({canonical.value(), {"args", "x"}, {}});
  ASSERT_TRUE(started.output);
  EXPECT_EQ(all_lines(std::move(started.output)), std::vector<std::string>{"x"});
}

TEST(Process, ErrorOutputAndExitCodeAreTheChildsOwn) {
  auto failing = start(child({"report", "out", "oops", "3"}));
  EXPECT_EQ(all_lines(std::move(failing.error)), std::vector<std::string>{"oops"});
  EXPECT_EQ(all_lines(std::move(failing.output)), std::vector<std::string>{"out"});
  auto exit = failing.child->wait_for_exit(10s);
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->code, 3);
}

TEST(Process, NullStreamsGiveNoPipes) {
  ProcessLaunch launch = child({"cat"});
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
  testing::TempFolder temp;
  const auto not_a_program = temp.path() / "notes.exe";
  std::ofstream(not_a_program) << "just text\n";
  auto os = system_os();
  const std::vector<ProcessLaunch> refused = {
      {test_child().filename(), {}, {}},
      {temp.path() / "nonexistent" / "program.exe", {}, {}},
      {not_a_program, {}, {}},
      {test_child(), {std::string("a\0b", 3)}, {}},
      {test_child(), {}, {{"A=B", "c"}}},
      {test_child(), {}, {{"", "c"}}},
  };
  for (const auto& launch : refused) {
    SCOPED_TRACE(launch.program.string());
    EXPECT_FALSE(os->start_process(launch));
  }
}

// A handle (Windows) or descriptor (Linux) open in this process and marked for inheritance.
struct Stray {
  std::string value;
#ifdef _WIN32
  HANDLE handle = nullptr;
  Stray() {
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    handle = CreateEventW(&inherited, TRUE, FALSE, nullptr);
    value = std::to_string(reinterpret_cast<std::uintptr_t>(handle));
  }
  ~Stray() { CloseHandle(handle); }
#else
  int fd = -1;
  Stray() {
    fd = ::open("/dev/null", O_RDONLY);
    value = std::to_string(fd);
  }
  ~Stray() { ::close(fd); }
#endif
};

TEST(Process, NoHandleReachesTheChildBeyondItsThree) {
  Stray stray;
  auto other = start(child({"cat"}));  // with pipes of its own
  auto checked = start(child({"handle", stray.value}));
  EXPECT_EQ(all_lines(std::move(checked.output)), std::vector<std::string>{"closed"});
#ifndef _WIN32
  // Linux lists a process's descriptors; ls's own for the folder it lists is 3.
  auto listing = start({"/bin/ls", {"/proc/self/fd"}, {}});
  EXPECT_EQ(all_lines(std::move(listing.output)), (std::vector<std::string>{"0", "1", "2", "3"}));
#endif
}

TEST(Process, AChildOutlivesTheThreadThatStartedIt) {
  StartedProcess cat;
  std::thread starter([&] { cat = start(child({"cat"})); });
  starter.join();
  ASSERT_TRUE(cat.input);
  LineReader lines(std::move(cat.output), 1024);
  ASSERT_TRUE(cat.input->write_all("still here\n", 5s));
  EXPECT_EQ(lines.next(10s).text, "still here");
}

TEST(Process, EndingAChildIsBoundedEvenWhenItIgnoresTheRequest) {
  struct Case {
    const char* name;
    std::vector<std::string> mode;
    Duration grace;
  };
  std::vector<Case> cases = {
      {"ignores the request", {"wait", "ignore-end"}, 200ms},
      {"killed at once", {"wait", "ignore-end"}, 0s},
  };
#ifndef _WIN32
  // Windows has no request to end for a program without a window or console.
  cases.push_back({"honours the request", {"wait"}, 10s});
#endif
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto started = start(child(c.mode));
    LineReader lines(std::move(started.output), 1024);
    ASSERT_EQ(lines.next(10s).text, "ready");  // the request is ignored from here on
    const auto before = std::chrono::steady_clock::now();
    auto ended = started.child->end(c.grace);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended.value().code, std::nullopt);  // ended from outside
    if (c.grace == 200ms) {
      EXPECT_GE(std::chrono::steady_clock::now() - before, c.grace);
    }
    EXPECT_TRUE(started.child->wait_for_exit(0s));  // reaped; asking again is harmless
    EXPECT_TRUE(started.child->end(1s));
  }
}

#ifdef _WIN32
// On Windows the grace is a wait: a child that ends by itself in it keeps its
// code (Linux asks with SIGTERM at once, which the case above covers).
TEST(Process, AChildThatEndsByItselfWithinTheGraceKeepsItsCode) {
  auto started = start(child({"wait"}));
  LineReader lines(std::move(started.output), 1024);
  ASSERT_EQ(lines.next(10s).text, "ready");
  started.input->close();  // its end of input ends it
  auto ended = started.child->end(10s);
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended.value().code, 0);
}
#endif

TEST(Process, AWriteToAChildThatDoesNotReadGivesUpAtItsBound) {
  auto sleeper = start(child({"sleep", "60"}));
  const std::string block(1 << 20, 'x');  // more than a pipe holds
  auto written = sleeper.input->write_all(block, 200ms);
  EXPECT_FALSE(written);
  ASSERT_TRUE(sleeper.child->end(0s));
  // The reader is gone now: a write fails (on Linux without raising SIGPIPE).
  EXPECT_FALSE(sleeper.input->write_all("more\n", 1s));
}

#ifndef _WIN32
// poll() fails (EINVAL) while the process may hold no descriptor at all: a
// pipe wait then fails at once, where waiting on as if ready would spin.
TEST(Process, APipeWaitFailsWhenPollFails) {
  auto sleeper = start(child({"sleep", "60"}));
  ASSERT_TRUE(sleeper.input && sleeper.output);
  const std::string block(1 << 20, 'x');
  ASSERT_FALSE(sleeper.input->write_all(block, 100ms));  // the pipe is full now
  const struct {
    const char* what;
    std::function<bool()> wait;  // true: it failed rather than timed out
  } cases[] = {
      {"read", [&] {
         std::uint8_t byte = 0;
         return sleeper.output->read({&byte, 1}, 3s).kind == PipeRead::Kind::Failed;
       }},
      {"write", [&] {
         auto written = sleeper.input->write_all("more", 3s);
         return !written && written.error().message.find("does not read") == std::string::npos;
       }},
  };
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  for (const auto& c : cases) {
    std::atomic<bool> done{false};
    bool failed = false;
    rlimit none = saved;
    none.rlim_cur = 0;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &none), 0);
    std::thread waiter([&] {
      failed = c.wait();
      done = true;
    });
    const auto until = std::chrono::steady_clock::now() + 1500ms;
    while (!done && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
    const bool in_time = done;
    ::setrlimit(RLIMIT_NOFILE, &saved);
    waiter.join();
    EXPECT_TRUE(in_time) << c.what << ": still waiting while poll failed";
    EXPECT_TRUE(failed) << c.what;
  }
  ASSERT_TRUE(sleeper.child->end(0s));
}
#endif

TEST(Process, DestroyingAChildEndsIt) {
  std::uint32_t id = 0;
  {
    auto cat = start(child({"cat"}));
    id = cat.child->id();
    EXPECT_TRUE(testing::process_runs(id));
  }
  EXPECT_FALSE(testing::process_runs(id));
}

TEST(ProcessDeathTest, AChildEndsWithItsParent) {
  // A fresh process for the parent: a forked copy of this one would lack the
  // threads it started.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The test runs again in the fresh process: the file's name goes by the environment.
  if (std::getenv("QM_CHILD_PID_FILE") == nullptr) {
    testing::set_env("QM_CHILD_PID_FILE", (std::filesystem::temp_directory_path() / "qm-child-pid").string() +
                                              std::to_string(system_os()->process_id()));
  }
  const std::string file = std::getenv("QM_CHILD_PID_FILE");
  EXPECT_EXIT(
      {
        auto started = system_os()->start_process(child({"sleep", "60"}));
        if (!started) std::_Exit(2);
        std::ofstream(file) << started.value().child->id();
        std::_Exit(0);  // no destructor runs: only the parent's end can end the child
      },
      ::testing::ExitedWithCode(0), "");
  std::uint32_t id = 0;
  std::ifstream(file) >> id;
  std::filesystem::remove(file);
  testing::set_env("QM_CHILD_PID_FILE", std::nullopt);
  ASSERT_GT(id, 0u);
  bool gone = false;
  for (int i = 0; i < 1000 && !gone; ++i) {
    gone = !testing::process_runs(id);
    if (!gone) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(gone);
}

}  // namespace
}  // namespace qm::os
