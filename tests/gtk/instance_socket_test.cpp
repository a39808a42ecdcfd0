// The single instance without a session bus: real sockets, real processes,
// and (run as root) a peer of another user.
#include "framework/gtk/instance_socket.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace qm::fw::gtk_backend {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr uid_t nobody = 65534;

class Folder {
 public:
  explicit Folder(mode_t mode = 0700) {
    std::string pattern = (fs::temp_directory_path() / "qm-instance-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
    ::chmod(path_.c_str(), mode);
  }
  ~Folder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// The launches a server took, waited for with a bound.
class Launches {
 public:
  InstanceSocketServer::OnLaunch taker() {
    return [this](Launch launch) {
      std::lock_guard lock(mutex_);
      taken_.push_back(std::move(launch));
      changed_.notify_all();
    };
  }
  bool wait_for(std::size_t n, std::chrono::milliseconds bound = 10s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, bound, [&] { return taken_.size() >= n; });
  }
  std::vector<Launch> taken() {
    std::lock_guard lock(mutex_);
    return taken_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Launch> taken_;
};

InstanceSocketPaths paths_in(const fs::path& folder) {
  return {folder / "io.quillmar.test.instance", folder / "io.quillmar.test.instance.lock"};
}

// A raw client: connects, sends `bytes`, ends its side, and gives what came back.
std::string raw_exchange(const fs::path& socket, const std::string& bytes) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket.c_str());
  std::string answer = "<no connection>";
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    answer.clear();
    (void)!::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    char buffer[64];
    for (;;) {
      pollfd entry{fd, POLLIN, 0};
      if (::poll(&entry, 1, 10000) <= 0) break;
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      answer.append(buffer, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  return answer;
}

// An instance of the test's own: it holds the lock and listens at the socket,
// and does whatever the test does with `listener`.
void hold_instance(const InstanceSocketPaths& paths, int& lock, int& listener) {
  lock = ::open(paths.lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
  listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", paths.socket.c_str());
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
}

bool equal(const Launch& a, const Launch& b) { return a.argv == b.argv && a.cwd == b.cwd; }

TEST(InstanceSocket, TheFirstClaimListensAndALaterOneHandsItsLaunchOver) {
  Folder folder;
  const auto paths = paths_in(folder.path());
  Launches launches;
  auto first = claim_instance_socket(paths, {{"/usr/bin/quillmar"}, "/"}, launches.taker(), 2s);
  ASSERT_TRUE(first) << first.error().message;
  ASSERT_TRUE(first.value().server);
  EXPECT_FALSE(first.value().forwarded_exit_code);

  // Arguments are bytes: quotes, line breaks, empty ones, text that is not UTF-8.
  const Launch later{{"/usr/bin/quillmar", "quillmar://auth/callback?code=\"1\"\\", "", "a\nb\xE2\x80\xA8", "\xFF\xFE"},
                     "/home/some one/work"};
  auto second = claim_instance_socket(paths, later, [](Launch) { ADD_FAILURE() << "a later launch listened"; }, 2s);
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_FALSE(second.value().server);
  EXPECT_EQ(second.value().forwarded_exit_code, 0);
  ASSERT_TRUE(launches.wait_for(1));
  EXPECT_TRUE(equal(launches.taken()[0], later));

  // Once the instance has gone, the next launch is the one instance.
  first.value().server.reset();
  EXPECT_FALSE(fs::exists(paths.socket));
  auto third = claim_instance_socket(paths, {{"x"}, "/"}, launches.taker(), 2s);
  ASSERT_TRUE(third) << third.error().message;
  EXPECT_TRUE(third.value().server);
}

TEST(InstanceSocket, ASocketLeftByAnEndedInstanceIsReplaced) {
  Folder folder;
  const auto paths = paths_in(folder.path());
  {
    // Bound and closed without removing it: as an instance that was killed.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", paths.socket.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
  }
  Launches launches;
  auto claim = claim_instance_socket(paths, {{"x"}, "/"}, launches.taker(), 2s);
  ASSERT_TRUE(claim) << claim.error().message;
  ASSERT_TRUE(claim.value().server);
  auto forwarded = forward_launch(paths.socket, {{"y", "quillmar://z"}, "/"}, 5s);
  ASSERT_TRUE(forwarded) << forwarded.error().message;
  EXPECT_EQ(forwarded.value(), 0);
  ASSERT_TRUE(launches.wait_for(1));
}

TEST(InstanceSocket, BrokenOrSilentPeersAreDroppedAndServingGoesOn) {
  Folder folder;
  const auto paths = paths_in(folder.path());
  Launches launches;
  auto claim = claim_instance_socket(paths, {{"x"}, "/"}, launches.taker(), 2s);
  ASSERT_TRUE(claim && claim.value().server);

  EXPECT_EQ(raw_exchange(paths.socket, ""), "");
  EXPECT_EQ(raw_exchange(paths.socket, std::string("/\0quillmar://no-end", 19)), "");
  EXPECT_EQ(raw_exchange(paths.socket, std::string(InstanceSocketServer::max_launch_bytes + 1, 'a') + '\0'), "");
  // A peer that connects and says nothing holds the server for its bound only.
  const int silent = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", paths.socket.c_str());
  ASSERT_EQ(::connect(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  auto answered = forward_launch(paths.socket, {{"y", "quillmar://after"}, "/"}, 10s);
  ::close(silent);
  ASSERT_TRUE(answered) << answered.error().message;
  ASSERT_TRUE(launches.wait_for(1));
  EXPECT_EQ(launches.taken().size(), 1u);
  EXPECT_EQ(launches.taken()[0].argv, (std::vector<std::string>{"y", "quillmar://after"}));
}

// A peer that connects and says nothing; closed with the object.
class SilentPeer {
 public:
  explicit SilentPeer(const fs::path& socket) : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket.c_str());
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~SilentPeer() { ::close(fd_); }
  SilentPeer(const SilentPeer&) = delete;
  SilentPeer& operator=(const SilentPeer&) = delete;
  bool connected() const { return connected_; }
  // Still open at the other end: nothing to read, no end of the stream.
  bool held() const {
    char byte;
    return ::recv(fd_, &byte, 1, MSG_DONTWAIT) < 0 && errno == EAGAIN;
  }

 private:
  int fd_;
  bool connected_ = false;
};

TEST(InstanceSocket, SilentPeersDoNotHoldUpARealLaunch) {
  Folder folder;
  const auto paths = paths_in(folder.path());
  Launches launches;
  auto claim = claim_instance_socket(paths, {{"x"}, "/"}, launches.taker(), 2s);
  ASSERT_TRUE(claim && claim.value().server);
  std::vector<std::unique_ptr<SilentPeer>> silent;
  for (int i = 0; i < 8; ++i) {
    silent.push_back(std::make_unique<SilentPeer>(paths.socket));
    ASSERT_TRUE(silent.back()->connected());
  }
  // Well within the bound that all eight silent peers, one after another, would take.
  auto answered = forward_launch(paths.socket, {{"y", "quillmar://behind-silent-peers"}, "/"},
                                 InstanceSocketServer::peer_bound * 4);
  ASSERT_TRUE(answered) << answered.error().message;
  EXPECT_EQ(answered.value(), 0);
  ASSERT_TRUE(launches.wait_for(1));
  EXPECT_EQ(launches.taken()[0].argv, (std::vector<std::string>{"y", "quillmar://behind-silent-peers"}));
  for (const auto& peer : silent) EXPECT_TRUE(peer->held()) << "a silent peer was dropped before its bound";
}

TEST(InstanceSocket, ALaterLaunchThatCannotBeHandedOverSaysWhyAndNeverListens) {
  Folder folder;
  const auto paths = paths_in(folder.path());
  const Launch too_long{{"/usr/bin/quillmar", "quillmar://" + std::string(InstanceSocketServer::max_launch_bytes, 'a')},
                        "/"};
  EXPECT_FALSE(check_launch(too_long));
  EXPECT_TRUE(check_launch({{"/usr/bin/quillmar", "quillmar://a"}, "/"}));

  // Alone, the same launch is the one instance: nothing of it is sent.
  Launches launches;
  auto first = claim_instance_socket(paths, too_long, launches.taker(), 2s);
  ASSERT_TRUE(first) << first.error().message;
  ASSERT_TRUE(first.value().server);

  auto later = claim_instance_socket(paths, too_long, [](Launch) { ADD_FAILURE() << "a later launch listened"; }, 2s);
  ASSERT_TRUE(later) << later.error().message;
  EXPECT_FALSE(later.value().server);
  EXPECT_FALSE(later.value().forwarded_exit_code);
  ASSERT_TRUE(later.value().hand_over_failed);
  EXPECT_NE(later.value().hand_over_failed->message.find("too long"), std::string::npos);
  EXPECT_FALSE(launches.wait_for(1, 200ms));

  // An instance that holds the lock and its socket but answers nothing.
  first.value().server.reset();
  int lock = -1;
  int listener = -1;
  ASSERT_NO_FATAL_FAILURE(hold_instance(paths, lock, listener));
  auto unanswered = claim_instance_socket(paths, {{"y", "quillmar://z"}, "/"}, launches.taker(), 500ms);
  ASSERT_TRUE(unanswered) << unanswered.error().message;
  EXPECT_FALSE(unanswered.value().server);
  EXPECT_TRUE(unanswered.value().hand_over_failed);
  ::close(listener);
  ::close(lock);
}

// CPU time (user and system) of this process's thread named `name`; -1 when there is none.
double thread_cpu_seconds(const std::string& name) {
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string shown;
    std::getline(comm, shown);
    if (shown != name) continue;
    std::ifstream stat(task.path() / "stat");
    const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // Fields after the name in parentheses; utime and stime are the 14th and 15th of the whole line.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    for (int i = 3; i <= 13; ++i) fields >> field;
    double user = 0;
    double system = 0;
    fields >> user >> system;
    return (user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
  }
  return -1;
}

// Every descriptor this process may have, taken up until the object goes.
class DescriptorsTaken {
 public:
  DescriptorsTaken() {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    // A low limit keeps the number of descriptors to take small.
    rlimit low = saved_;
    low.rlim_cur = std::min<rlim_t>(saved_.rlim_cur, static_cast<rlim_t>(highest_open() + 16));
    ::setrlimit(RLIMIT_NOFILE, &low);
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken_.push_back(fd);
    exhausted_ = errno == EMFILE;
  }
  ~DescriptorsTaken() { release(); }
  DescriptorsTaken(const DescriptorsTaken&) = delete;
  DescriptorsTaken& operator=(const DescriptorsTaken&) = delete;
  bool exhausted() const { return exhausted_; }
  void release() {
    for (const int fd : taken_) ::close(fd);
    taken_.clear();
    ::setrlimit(RLIMIT_NOFILE, &saved_);
  }

 private:
  static int highest_open() {
    int highest = 2;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
      highest = std::max(highest, std::atoi(entry.path().filename().c_str()));
    }
    return highest;
  }
  rlimit saved_{};
  std::vector<int> taken_;
  bool exhausted_ = false;
};

TEST(InstanceSocket, OutOfDescriptorsTheServerWaitsWithoutSpinningAndServesLater) {
  Folder folder;
  const auto paths = paths_in(folder.path());
  Launches launches;
  auto claim = claim_instance_socket(paths, {{"x"}, "/"}, launches.taker(), 2s);
  ASSERT_TRUE(claim && claim.value().server);
  // The later launch's socket is made while there are descriptors to make it.
  const int later = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(later, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", paths.socket.c_str());
  // The thread names itself once it runs.
  double before = -1;
  for (int i = 0; i < 500 && (before = thread_cpu_seconds("qm-instance")) < 0; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_GE(before, 0);

  DescriptorsTaken taken;
  ASSERT_TRUE(taken.exhausted());
  // Queued, and the server cannot accept it: as long as that lasts.
  ASSERT_EQ(::connect(later, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const char wire[] = "/\0/usr/bin/quillmar\0quillmar://after-the-shortage";
  const std::string launch(wire, sizeof wire);  // the last NUL ends the last argument
  ASSERT_EQ(::send(later, launch.data(), launch.size(), MSG_NOSIGNAL), static_cast<ssize_t>(launch.size()));
  ::shutdown(later, SHUT_WR);
  std::this_thread::sleep_for(1500ms);
  taken.release();

  // A fault check, not a timing one: a spinning thread takes most of the 1.5 s,
  // a resting one next to nothing.
  const double spent = thread_cpu_seconds("qm-instance") - before;
  EXPECT_LT(spent, 0.2) << "the server thread spun while out of descriptors";
  pollfd entry{later, POLLIN, 0};
  ASSERT_EQ(::poll(&entry, 1, 10000), 1);
  char answer[8] = {};
  EXPECT_EQ(::recv(later, answer, sizeof answer, 0), 2);
  EXPECT_STREQ(answer, "0\n");
  ::close(later);
  ASSERT_TRUE(launches.wait_for(1));
  EXPECT_EQ(launches.taken()[0].argv, (std::vector<std::string>{"/usr/bin/quillmar", "quillmar://after-the-shortage"}));
}

// An instance that is ending holds the lock a moment longer and leaves the
// later launch unanswered: that launch takes the lock once it is free.
TEST(InstanceSocket, ALaterLaunchLeftUnansweredByAnEndingInstanceBecomesTheInstance) {
  const struct {
    const char* what;
    bool takes_the_connection;  // accepts and closes it; else closes its socket with the launch queued
  } cases[] = {{"closed unanswered", true}, {"left in the queue", false}};
  for (const auto& c : cases) {
    Folder folder;
    const auto paths = paths_in(folder.path());
    int lock = -1;
    int listener = -1;
    ASSERT_NO_FATAL_FAILURE(hold_instance(paths, lock, listener));
    std::thread ending([&] {
      pollfd entry{listener, POLLIN, 0};
      if (::poll(&entry, 1, 5000) == 1 && c.takes_the_connection) ::close(::accept(listener, nullptr, nullptr));
      std::this_thread::sleep_for(100ms);
      ::close(listener);
      std::this_thread::sleep_for(200ms);
      ::unlink(paths.socket.c_str());
      ::close(lock);
    });
    Launches launches;
    auto claim = claim_instance_socket(paths, {{"y", "quillmar://z"}, "/"}, launches.taker(), 5s);
    ending.join();
    ASSERT_TRUE(claim) << c.what << ": " << claim.error().message;
    EXPECT_FALSE(claim.value().hand_over_failed) << c.what << ": " << claim.value().hand_over_failed->message;
    EXPECT_TRUE(claim.value().server) << c.what;
    if (claim.value().server) {
      EXPECT_TRUE(forward_launch(paths.socket, {{"w", "quillmar://next"}, "/"}, 5s)) << c.what;
    }
  }
}

TEST(InstanceSocket, OnlyAFolderOfTheUsersOwnHoldsTheSocket) {
  Folder good;
  Folder open_to_group(0750);
  Folder base;
  const fs::path link = base.path() / "link";
  fs::create_directory_symlink(good.path(), link);
  const fs::path file = base.path() / "file";
  std::fclose(std::fopen(file.c_str(), "w"));

  EXPECT_TRUE(instance_socket_paths(good.path(), "io.quillmar.app"));
  for (const fs::path& folder : {fs::path(), fs::path("relative/runtime"), base.path() / "missing",
                                 open_to_group.path(), link, file}) {
    EXPECT_FALSE(instance_socket_paths(folder, "io.quillmar.app")) << folder;
  }
  EXPECT_FALSE(instance_socket_paths(good.path(), std::string(120, 'n')));
  if (::geteuid() == 0) {
    Folder others;
    ASSERT_EQ(::chown(others.path().c_str(), nobody, nobody), 0);
    EXPECT_FALSE(instance_socket_paths(others.path(), "io.quillmar.app"));
  }
}

// Runs `body` in a child process as user `nobody`; its exit status.
int as_nobody(const std::function<int()>& body) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setgid(nobody) != 0 || ::setuid(nobody) != 0) ::_exit(90);
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 99;
}

TEST(InstanceSocket, AListenerOfAnotherUserIsNeverSentTheLaunch) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a peer as another user";
  Folder folder(0777);
  const fs::path socket = folder.path() / "other.instance";
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    // Another user's listener: it answers as the program would, and counts what it was sent.
    if (::setgid(nobody) != 0 || ::setuid(nobody) != 0) ::_exit(90);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket.c_str());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0) ::_exit(91);
    ::chmod(socket.c_str(), 0777);
    (void)!::write(ready[1], "r", 1);
    pollfd entry{fd, POLLIN, 0};
    if (::poll(&entry, 1, 10000) <= 0) ::_exit(92);
    const int peer = ::accept(fd, nullptr, nullptr);
    (void)!::send(peer, "0\n", 2, MSG_NOSIGNAL);
    char buffer[256];
    ssize_t total = 0;
    for (;;) {
      pollfd in{peer, POLLIN, 0};
      if (::poll(&in, 1, 5000) <= 0) break;
      const ssize_t n = ::read(peer, buffer, sizeof buffer);
      if (n <= 0) break;
      total += n;
    }
    ::_exit(total == 0 ? 0 : 1);
  }
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  auto forwarded = forward_launch(socket, {{"/usr/bin/quillmar", "quillmar://auth/callback?code=secret"}, "/"}, 5s);
  EXPECT_FALSE(forwarded);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the listener was sent something: " << status;
  ::close(ready[0]);
  ::close(ready[1]);
}

TEST(InstanceSocket, ALaunchFromAnotherUserIsNotTaken) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a peer as another user";
  Folder folder(0777);
  const auto paths = paths_in(folder.path());
  Launches launches;
  auto claim = claim_instance_socket(paths, {{"x"}, "/"}, launches.taker(), 2s);
  ASSERT_TRUE(claim && claim.value().server);
  ASSERT_EQ(::chmod(paths.socket.c_str(), 0777), 0);

  // The other user reaches the socket, sends a launch, and gets no answer.
  const int status = as_nobody([&] {
    const std::string launch("/\0/usr/bin/quillmar\0quillmar://from-another-user\0", 49);
    return raw_exchange(paths.socket, launch).empty() ? 0 : 1;
  });
  EXPECT_EQ(status, 0);
  // The same user's launch, sent after it, is the only one taken.
  ASSERT_TRUE(forward_launch(paths.socket, {{"/usr/bin/quillmar", "quillmar://mine"}, "/"}, 5s));
  ASSERT_TRUE(launches.wait_for(1));
  ASSERT_EQ(launches.taken().size(), 1u);
  EXPECT_EQ(launches.taken()[0].argv, (std::vector<std::string>{"/usr/bin/quillmar", "quillmar://mine"}));
}

}  // namespace
}  // namespace qm::fw::gtk_backend
