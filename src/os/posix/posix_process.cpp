#include "os/posix/posix_process.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "os/posix/posix_calls.hpp"
#include "os/posix/posix_files.hpp"
#include "os/thread.hpp"

extern char** environ;

namespace qm::os::posix {
namespace {

using Steady = std::chrono::steady_clock;

// After a kill, how long the child may take to go.
constexpr auto kill_bound = std::chrono::seconds(5);
// How long a fork and the exec in the child may take.
constexpr auto start_bound = std::chrono::seconds(10);

Error errno_error(const std::string& what, int code) {
  return make_error(what + ": " + std::strerror(code) + ".");
}

// Milliseconds for poll(), rounded up and capped; negative bounds are zero.
int poll_ms(Duration remaining) {
  if (remaining <= Duration::zero()) return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(remaining).count();
  return static_cast<int>(std::min<long long>(ms, INT_MAX));
}

Steady::time_point deadline_in(Duration bound) {
  const auto now = Steady::now();
  if (bound <= Duration::zero()) return now;
  if (bound >= Steady::time_point::max() - now) return Steady::time_point::max();
  return now + std::chrono::duration_cast<Steady::duration>(bound);
}

enum class Waited { Ready, TimedOut, Failed };

// Waits for `events` on `fd` until `deadline`. Failed: poll itself failed
// (errno tells why); the descriptor is not ready, and waiting on at once
// would only fail again.
Waited poll_until(int fd, short events, Steady::time_point deadline) {
  for (;;) {
    pollfd entry{fd, events, 0};
    const int rc = ::poll(&entry, 1, poll_ms(deadline - Steady::now()));
    if (rc > 0) return Waited::Ready;
    if (rc == 0) {
      if (Steady::now() >= deadline) return Waited::TimedOut;
      continue;  // poll's millisecond rounding ended early
    }
    if (errno != EINTR) return Waited::Failed;
  }
}

// The standard streams are 0 to 2: a pipe end that lands there (this process
// had one of them closed) would be overwritten in the child by its own dup2.
Result<Fd> above_stdio(int fd) {
  if (fd < 0) return errno_error("Cannot open a pipe", errno);
  Fd owned(fd);
  if (fd > 2) return owned;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (moved < 0) return errno_error("Cannot move a descriptor", errno);
  return Fd(moved);
}

struct Pipe {
  Fd read;
  Fd write;
};

Result<Pipe> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return errno_error("Cannot open a pipe", errno);
  auto read = above_stdio(fds[0]);
  auto write = above_stdio(fds[1]);
  if (!read) return read.error();
  if (!write) return write.error();
  return Pipe{std::move(read).value(), std::move(write).value()};
}

Result<void> set_nonblocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
    return errno_error("Cannot set up a pipe", errno);
  }
  return {};
}

// While alive, a write to a pipe whose reader has gone fails with EPIPE in this
// thread instead of raising SIGPIPE, whether or not the process ignores it.
class SigpipeSuppressed {
 public:
  SigpipeSuppressed() {
    sigemptyset(&pipe_set_);
    sigaddset(&pipe_set_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_set_, &previous_);
  }
  ~SigpipeSuppressed() {
    if (raised_ && !was_pending_) {
      const timespec zero{};
      while (sigtimedwait(&pipe_set_, nullptr, &zero) < 0 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  SigpipeSuppressed(const SigpipeSuppressed&) = delete;
  SigpipeSuppressed& operator=(const SigpipeSuppressed&) = delete;
  void raised() { raised_ = true; }

 private:
  sigset_t pipe_set_{};
  sigset_t previous_{};
  bool was_pending_ = false;
  bool raised_ = false;
};

class PosixPipeWriter final : public PipeWriter {
 public:
  explicit PosixPipeWriter(Fd fd) : fd_(std::move(fd)) {}

  Result<void> write_all(std::string_view bytes, Duration bound) override {
    if (!fd_) return make_error("The child's input is closed.");
    const auto deadline = deadline_in(bound);
    SigpipeSuppressed suppressed;
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd_.get(), bytes.data(), bytes.size());
      if (n > 0) {
        bytes.remove_prefix(static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) {
        const Waited waited = poll_until(fd_.get(), POLLOUT, deadline);
        if (waited == Waited::Failed) return errno_error("Cannot wait for the child's input", errno);
        if (waited == Waited::TimedOut) return make_error("The child does not read its input.");
        continue;
      }
      if (n < 0 && errno == EPIPE) {
        suppressed.raised();
        return make_error("The child has closed its input.");
      }
      return errno_error("Cannot write to the child", n < 0 ? errno : EIO);
    }
    return {};
  }

  void close() override { fd_.reset(); }

 private:
  Fd fd_;
};

class PosixPipeReader final : public PipeReader {
 public:
  explicit PosixPipeReader(Fd fd) : fd_(std::move(fd)) {}

  PipeRead read(std::span<std::uint8_t> out, Duration bound) override {
    const auto deadline = deadline_in(bound);
    for (;;) {
      const ssize_t n = ::read(fd_.get(), out.data(), out.size());
      if (n > 0) return {PipeRead::Kind::Data, static_cast<std::size_t>(n)};
      if (n == 0) return {PipeRead::Kind::End, 0};
      if (errno == EINTR) continue;
      if (errno == EPIPE || errno == ECONNRESET) return {PipeRead::Kind::End, 0};
      if (errno != EAGAIN) return {PipeRead::Kind::Failed, 0};
      const Waited waited = poll_until(fd_.get(), POLLIN, deadline);
      if (waited == Waited::Failed) return {PipeRead::Kind::Failed, 0};
      if (waited == Waited::TimedOut) return {PipeRead::Kind::TimedOut, 0};
    }
  }

 private:
  Fd fd_;
};

int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

ProcessExit exit_of(int status) {
  if (WIFEXITED(status)) return {WEXITSTATUS(status)};
  return {std::nullopt};
}

// Reaps `pid` once it has ended, waiting up to `deadline`. Only this child is
// ever waited for, so no other part of the program loses its own.
std::optional<ProcessExit> reap_until(pid_t pid, int pidfd, Steady::time_point deadline) {
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    int status = 0;
    const pid_t got = ::waitpid(pid, &status, WNOHANG);
    if (got == pid) return exit_of(status);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return ProcessExit{std::nullopt};  // not ours to wait for any more
    const auto now = Steady::now();
    if (now >= deadline) return std::nullopt;
    // Readable once the child has ended; without it, or while poll fails, pauses.
    if (pidfd < 0 || poll_until(pidfd, POLLIN, deadline) == Waited::Failed) {
      std::this_thread::sleep_for(std::min<Steady::duration>(pause, deadline - now));
      pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
  }
}

class PosixChild final : public ChildProcess {
 public:
  PosixChild(pid_t pid, Fd pidfd) : pid_(pid), pidfd_(std::move(pidfd)) {}
  ~PosixChild() override {
    if (!exit_) (void)end(Duration::zero());
  }
  PosixChild(const PosixChild&) = delete;
  PosixChild& operator=(const PosixChild&) = delete;

  std::uint32_t id() const override { return static_cast<std::uint32_t>(pid_); }

  std::optional<ProcessExit> wait_for_exit(Duration bound) override {
    if (!exit_) exit_ = reap_until(pid_, pidfd_.get(), deadline_in(bound));
    return exit_;
  }

  Result<ProcessExit> end(Duration grace) override {
    if (exit_) return *exit_;
    // The pid is still ours: it is not reaped, so it cannot name another process.
    if (grace > Duration::zero()) {
      ::kill(pid_, SIGTERM);
      if (wait_for_exit(grace)) return *exit_;
    }
    ::kill(pid_, SIGKILL);
    if (wait_for_exit(kill_bound)) return *exit_;
    return make_error("The child process " + std::to_string(pid_) + " did not end.");
  }

 private:
  const pid_t pid_;
  const Fd pidfd_;
  std::optional<ProcessExit> exit_;
};

// What the child needs between fork and exec, prepared before the fork: after
// it, a child of a threaded process may call only async-signal-safe functions.
struct ChildSetup {
  pid_t parent = 0;
  int streams[3] = {-1, -1, -1};
  int status = -1;  // close-on-exec pipe: the child writes errno here when exec fails
  int max_fd = 0;
  const char* program = nullptr;
  int program_fd = -1;  // executed in place of `program` when set
  char* const* argv = nullptr;
  char* const* envp = nullptr;
};

[[noreturn]] void run_child(const ChildSetup& setup) {
  // A new program starts with no signal blocked; ignored signals (SIGPIPE
  // here) would stay ignored across exec.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction current {};
    if (sigaction(sig, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) {
      struct sigaction reset {};
      reset.sa_handler = SIG_DFL;
      sigaction(sig, &reset, nullptr);
    }
  }
  // The child ends with this process; the check covers a parent that ended before the call.
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != setup.parent) _exit(127);
  for (int target = 0; target < 3; ++target) {
    if (dup2(setup.streams[target], target) < 0) {
      const int error = errno;
      (void)!write(setup.status, &error, sizeof error);
      _exit(127);
    }
  }
  // Nothing beyond the three streams reaches the program, whoever opened it.
  if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
    for (int fd = 3; fd < setup.max_fd; ++fd) {
      if (fd != setup.status) (void)fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
  }
  // The descriptor is close-on-exec: a binary runs, a script (which its
  // interpreter would reopen by the descriptor's name) fails with ENOENT.
  if (setup.program_fd >= 0) {
    fexecve(setup.program_fd, setup.argv, setup.envp);
  } else {
    execve(setup.program, setup.argv, setup.envp);
  }
  const int error = errno;
  (void)!write(setup.status, &error, sizeof error);
  _exit(127);
}

// One start: everything the child needs, owned here so that it stays valid on
// the spawning thread even when the caller has stopped waiting.
struct Launch {
  std::vector<std::string> argv_texts;
  std::vector<std::string> env_texts;
  std::vector<char*> argv;
  std::vector<char*> envp;
  Fd program;  // a duplicate of the program file's descriptor, when one is to run
  Fd null;
  std::optional<Pipe> input, output, error;
  Pipe status;
  ChildSetup setup;
};

struct Forked {
  pid_t pid = -1;
  Fd pidfd;
  int error = 0;  // fork's or exec's errno
};

// Forks, and waits until the child has run exec (or failed to).
Forked fork_and_exec(Launch& launch) {
  Forked forked;
  forked.pid = ::fork();
  if (forked.pid < 0) {
    forked.error = errno;
    return forked;
  }
  if (forked.pid == 0) run_child(launch.setup);
  forked.pidfd = Fd(open_pidfd(forked.pid));
  // Exec closes the child's copy; with this one gone too, the pipe ends.
  launch.status.write.reset();
  const auto deadline = Steady::now() + start_bound;
  int error = 0;
  ssize_t got = -1;
  Waited waited = Waited::Ready;
  while ((waited = poll_until(launch.status.read.get(), POLLIN, deadline)) == Waited::Ready) {
    got = ::read(launch.status.read.get(), &error, sizeof error);
    if (got >= 0 || errno != EINTR) break;
  }
  const int wait_error = errno;
  if (got == 0) return forked;  // the program runs
  if (got == static_cast<ssize_t>(sizeof error)) forked.error = error;
  else forked.error = waited == Waited::Failed ? wait_error : ETIMEDOUT;
  ::kill(forked.pid, SIGKILL);
  (void)reap_until(forked.pid, forked.pidfd.get(), Steady::now() + kill_bound);
  forked.pid = -1;
  return forked;
}

// Forks every child from one thread that lasts as long as the process. Linux
// sends the parent-death signal when the thread that forked ends, and the
// program's worker threads end when idle, which would kill a running child.
class Spawner {
 public:
  static std::shared_ptr<Spawner> instance() {
    static const std::shared_ptr<Spawner> spawner = start();
    return spawner;
  }

  // Runs `job` on the spawning thread and gives its outcome.
  Result<Forked> run(std::function<Forked()> job) {
    auto task = std::make_shared<Task>();
    task->job = std::move(job);
    std::unique_lock lock(mutex_);
    queue_.push_back(task);
    changed_.notify_all();
    // Each job is bounded by start_bound plus kill_bound; a generous multiple
    // covers a few queued before it.
    if (!changed_.wait_for(lock, std::chrono::seconds(120), [&] { return task->done; })) {
      task->abandoned = true;
      return make_error("The child process did not start in time.");
    }
    return std::move(task->forked);
  }

 private:
  struct Task {
    std::function<Forked()> job;
    Forked forked;
    bool done = false;
    bool abandoned = false;
  };

  static std::shared_ptr<Spawner> start() {
    auto spawner = std::make_shared<Spawner>();
    auto thread = Thread::start({"qm-spawner", 0}, [spawner] { spawner->serve(); });
    if (!thread) return nullptr;
    thread.value().detach();
    return spawner;
  }

  void serve() {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (queue_.empty()) {
        changed_.wait_for(lock, std::chrono::hours(1));
        continue;
      }
      auto task = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      Forked forked = task->job();
      task->job = nullptr;  // what the job held goes with the caller
      lock.lock();
      if (task->abandoned && forked.pid > 0) {
        // Nobody takes this child any more.
        ::kill(forked.pid, SIGKILL);
        (void)reap_until(forked.pid, forked.pidfd.get(), Steady::now() + kill_bound);
      }
      task->forked = std::move(forked);
      task->done = true;
      changed_.notify_all();
    }
  }

  std::mutex mutex_;  // leaf lock
  std::condition_variable changed_;
  std::deque<std::shared_ptr<Task>> queue_;
};

bool holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

std::vector<std::string> child_environment(const ProcessLaunch& wanted) {
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const std::string_view name = text.substr(0, text.find('='));
    const bool replaced = std::any_of(wanted.environment.begin(), wanted.environment.end(),
                                      [&](const auto& setting) { return setting.first == name; });
    if (!replaced) entries.emplace_back(text);
  }
  for (const auto& [name, value] : wanted.environment) entries.push_back(name + "=" + value);
  return entries;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> list;
  for (auto& text : texts) list.push_back(text.data());
  list.push_back(nullptr);
  return list;
}

Result<std::optional<Pipe>> stream_pipe(ChildStream kind) {
  if (kind == ChildStream::Null) return std::optional<Pipe>();
  auto pipe = make_pipe();
  if (!pipe) return pipe.error();
  return std::optional<Pipe>(std::move(pipe).value());
}

}  // namespace

Result<StartedProcess> start_process(const ProcessLaunch& wanted) {
  const std::string& program = wanted.program.native();
  if (!wanted.program.is_absolute()) return make_error("The program's path must be absolute.");
  if (holds_nul(program)) return make_error("The program's path holds a NUL character.");
  for (const auto& argument : wanted.arguments) {
    if (holds_nul(argument)) return make_error("An argument holds a NUL character.");
  }
  for (const auto& [name, value] : wanted.environment) {
    if (name.empty() || name.find('=') != std::string::npos || holds_nul(name) || holds_nul(value)) {
      return make_error("The environment variable name \"" + name + "\" is not valid.");
    }
  }
  auto spawner = Spawner::instance();
  if (!spawner) return make_error("Child processes cannot be started: no thread to start them from.");

  auto launch = std::make_shared<Launch>();
  if (wanted.program_file) {
    const int fd = program_descriptor(*wanted.program_file);
    if (fd < 0) return make_error("The program file was not opened here.");
    // Owned by the launch, which the spawning thread may hold past our return.
    auto program_fd = above_stdio(::fcntl(fd, F_DUPFD_CLOEXEC, 3));
    if (!program_fd) return program_fd.error();
    launch->program = std::move(program_fd).value();
  }
  auto null = above_stdio(::open("/dev/null", O_RDWR | O_CLOEXEC));
  auto input = stream_pipe(wanted.input);
  auto output = stream_pipe(wanted.output);
  auto error = stream_pipe(wanted.error);
  auto status = make_pipe();
  if (!null) return null.error();
  if (!input) return input.error();
  if (!output) return output.error();
  if (!error) return error.error();
  if (!status) return status.error();
  launch->null = std::move(null).value();
  launch->input = std::move(input).value();
  launch->output = std::move(output).value();
  launch->error = std::move(error).value();
  launch->status = std::move(status).value();
  for (Fd* parent_end : {launch->input ? &launch->input->write : nullptr,
                         launch->output ? &launch->output->read : nullptr,
                         launch->error ? &launch->error->read : nullptr}) {
    if (!parent_end) continue;
    if (auto made = set_nonblocking(parent_end->get()); !made) return made.error();
  }

  launch->argv_texts.push_back(program);
  launch->argv_texts.insert(launch->argv_texts.end(), wanted.arguments.begin(), wanted.arguments.end());
  launch->env_texts = child_environment(wanted);
  launch->argv = pointers(launch->argv_texts);
  launch->envp = pointers(launch->env_texts);

  ChildSetup& setup = launch->setup;
  const auto child_end = [&](const std::optional<Pipe>& pipe, bool read_end) {
    if (!pipe) return launch->null.get();
    return read_end ? pipe->read.get() : pipe->write.get();
  };
  setup.parent = ::getpid();
  setup.streams[0] = child_end(launch->input, true);
  setup.streams[1] = child_end(launch->output, false);
  setup.streams[2] = child_end(launch->error, false);
  setup.status = launch->status.write.get();
  rlimit files{};
  setup.max_fd = getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY
                     ? static_cast<int>(std::min<rlim_t>(files.rlim_cur, INT_MAX))
                     : 65536;
  setup.program = launch->argv_texts.front().c_str();
  setup.program_fd = launch->program.get();
  setup.argv = launch->argv.data();
  setup.envp = launch->envp.data();

  auto forked = spawner->run([launch] { return fork_and_exec(*launch); });
  if (!forked) return forked.error();
  if (forked.value().pid < 0) return errno_error("Cannot start " + program, forked.value().error);

  StartedProcess started;
  started.child = std::make_unique<PosixChild>(forked.value().pid, std::move(forked.value().pidfd));
  if (launch->input) started.input = std::make_unique<PosixPipeWriter>(std::move(launch->input->write));
  if (launch->output) started.output = std::make_unique<PosixPipeReader>(std::move(launch->output->read));
  if (launch->error) started.error = std::make_unique<PosixPipeReader>(std::move(launch->error->read));
  // The child's ends and the rest go with `launch`.
  return started;
}

}  // namespace qm::os::posix
