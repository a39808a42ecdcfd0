/*
 * Makes the holder of a lock file the one running instance and passes later launches to it over a
 * Unix stream socket. claim_instance_socket tries the lock: the winner binds the socket and starts
 * a server thread, while a loser sends its folder and arguments, closes its sending side and waits
 * for an exit code. The server polls its wake pipe, listener and peers, gives each decoded launch
 * to the callback and answers with a line of digits. The lock, not the socket file, decides who
 * the instance is, so the socket is replaced or removed only while the lock is held.
 */
#include "framework/gtk/instance_socket.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <utility>

#include "common/guarded.hpp"
#include "os/os.hpp"

namespace qm::fw::gtk_backend {

// Owns a descriptor. Not file-private: the server's Peer, declared in the
// header, holds one.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    // Without this test a self-move would close the descriptor and then keep its number.
    if (this != &other) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // The caller must close the result from here on; the destructor then finds -1 and does nothing.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

namespace {

using namespace std::chrono_literals;

constexpr std::size_t max_answer_bytes = 16;
constexpr auto claim_retry = 50ms;

// The default argument reads errno at the call, before the body's string work can change it.
Error errno_error(const std::string& what, int code = errno) {
  return make_error(what + ": " + std::strerror(code) + ".");
}

MonotonicTime now() { return os::system_clock().monotonic_now(); }

// Milliseconds for poll(), rounded up; 0 once the deadline has passed.
int poll_ms(MonotonicTime deadline) {
  // Rounding up matters near the end: with 0.4 ms left, poll waits 1 ms, where a 0 would make the
  // callers spin until the deadline.
  const Duration left = deadline - now();
  if (left <= Duration::zero()) return 0;
  return static_cast<int>(std::min<long long>(std::chrono::ceil<std::chrono::milliseconds>(left).count(), INT_MAX));
}

// Waits for `events` on `fd` until `deadline`; false when it passed.
bool wait_for(int fd, short events, MonotonicTime deadline) {
  for (;;) {
    pollfd entry{fd, events, 0};
    // The timeout is worked out anew on each pass, so signals can't stretch the wait. A hang-up or
    // socket error also counts as ready; the caller's next send or recv then reports it.
    const int ready = ::poll(&entry, 1, poll_ms(deadline));
    if (ready > 0) return true;
    if (ready == 0) return false;
    if (errno != EINTR) return false;
  }
}

sockaddr_un socket_address(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The copy stops one byte short, so the zeroed structure keeps its closing NUL. Paths from
  // instance_socket_paths fit without being cut.
  std::memcpy(address.sun_path, path.c_str(), std::min(path.native().size(), sizeof address.sun_path - 1));
  return address;
}

// Writes the folder, then the arguments, each ended by a NUL: folder "/home" with arguments "app"
// and "x" becomes 6 + 4 + 2 = 12 bytes. A NUL within a field would split it in two, hence the
// check first.
Result<std::string> encode_launch(const Launch& launch) {
  if (auto fits = check_launch(launch); !fits) return fits.error();
  std::string wire = launch.cwd;
  wire.push_back('\0');
  for (const auto& argument : launch.argv) wire.append(argument).push_back('\0');
  return wire;
}

std::optional<Launch> decode_launch(const std::string& wire) {
  // Refuses a launch cut off mid-field, and guarantees that find below meets a NUL for each field.
  // Empty arguments survive: "/a" followed by two NULs is the folder "/a" and one empty argument.
  if (wire.empty() || wire.back() != '\0') return std::nullopt;
  Launch launch;
  bool first = true;
  std::size_t at = 0;
  while (at < wire.size()) {
    const std::size_t end = wire.find('\0', at);
    std::string field = wire.substr(at, end - at);
    if (first) {
      launch.cwd = std::move(field);
      first = false;
    } else {
      launch.argv.push_back(std::move(field));
    }
    at = end + 1;
  }
  return launch;
}

// Ending: the instance closed the connection without an answer, as one does
// that is going away; the lock is free a moment later.
enum class Reach { Answered, NotListening, Ending, Failed };

// exit_code counts only with Answered. NotListening comes without an error, which callers use to
// tell it from Ending and Failed.
struct Forwarded {
  Reach reach = Reach::Failed;
  int exit_code = 0;
  std::optional<Error> error;
};

Forwarded fail(Error error) { return {Reach::Failed, 0, std::move(error)}; }

bool closed_by_peer(int error) { return error == EPIPE || error == ECONNRESET; }

// `closed`: set when the peer closed the connection.
Result<void> send_all(int fd, const std::string& bytes, MonotonicTime deadline, bool& closed) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // Without MSG_NOSIGNAL, a peer that has gone would raise SIGPIPE, which by default ends the
    // process. A short count is normal on this non-blocking socket; the loop goes on from `sent`.
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!wait_for(fd, POLLOUT, deadline)) return make_error("The running instance did not take the launch in time.");
      continue;
    }
    // Lets try_forward tell an instance that is going away, worth another try, from a real
    // failure.
    closed = n < 0 && closed_by_peer(errno);
    return errno_error("Sending the launch failed");
  }
  return {};
}

struct Received {
  enum class Kind { Whole, Closed, TooLong, TimedOut } kind;
  std::string bytes;
};

// Reads until the end of the stream, at most `limit` bytes, by `deadline`.
// Closed: the peer reset the connection.
Received receive_all(int fd, std::size_t limit, MonotonicTime deadline) {
  std::string bytes;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    // A stream that ends with no bytes is Whole too; try_forward reads that as an instance ending.
    if (n == 0) return {Received::Kind::Whole, std::move(bytes)};
    if (n > 0) {
      bytes.append(buffer, static_cast<std::size_t>(n));
      if (bytes.size() > limit) return {Received::Kind::TooLong, {}};
      continue;
    }
    if (errno == EINTR) continue;
    if (closed_by_peer(errno)) return {Received::Kind::Closed, {}};
    if (errno != EAGAIN && errno != EWOULDBLOCK) return {Received::Kind::TimedOut, {}};
    if (!wait_for(fd, POLLIN, deadline)) return {Received::Kind::TimedOut, {}};
  }
}

// Takes digits and a closing newline, 0 to 255. The test inside the loop keeps the int from
// overflowing: "2560" stops at its fourth digit because the code is already 256, while "256" fails
// at the return.
std::optional<int> parse_exit_code(const std::string& answer) {
  if (answer.size() < 2 || answer.back() != '\n') return std::nullopt;
  int code = 0;
  for (std::size_t i = 0; i + 1 < answer.size(); ++i) {
    const char c = answer[i];
    if (c < '0' || c > '9' || code > 255) return std::nullopt;
    code = code * 10 + (c - '0');
  }
  return code <= 255 ? std::optional<int>(code) : std::nullopt;
}

Forwarded try_forward(const std::filesystem::path& path, const std::string& wire, MonotonicTime deadline) {
  // Non-blocking, so that the deadline bounds the sending and the reading through wait_for.
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (fd.get() < 0) return fail(errno_error("No socket for the launch"));
  const sockaddr_un address = socket_address(path);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    // A listener that is not there yet, or whose backlog is full for now.
    if (errno == ENOENT || errno == ECONNREFUSED || errno == EAGAIN) return {Reach::NotListening, 0, std::nullopt};
    return fail(errno_error("Reaching the running instance failed"));
  }
  // Comes before the first byte, so the arguments go only to a process of the same effective user.
  if (auto same = check_peer_user(fd.get(), ::geteuid()); !same) return fail(same.error());
  const Forwarded ending{Reach::Ending, 0, make_error("The running instance ended without an answer.")};
  bool closed = false;
  if (auto sent = send_all(fd.get(), wire, deadline, closed); !sent) return closed ? ending : fail(sent.error());
  // The server decodes a launch only at the end of the stream. Without this half-close both sides
  // would wait for each other until a deadline passed.
  if (::shutdown(fd.get(), SHUT_WR) != 0) return fail(errno_error("Ending the launch failed"));
  const Received answer = receive_all(fd.get(), max_answer_bytes, deadline);
  if (answer.kind == Received::Kind::Closed) return ending;
  if (answer.kind == Received::Kind::Whole && answer.bytes.empty()) return ending;
  if (answer.kind == Received::Kind::TimedOut) return fail(make_error("The running instance did not answer in time."));
  auto code = answer.kind == Received::Kind::Whole ? parse_exit_code(answer.bytes) : std::nullopt;
  // An answer over the byte limit ends here as well, like one that isn't a number.
  if (!code) return fail(make_error("The running instance gave no answer."));
  return {Reach::Answered, *code, std::nullopt};
}

// Call it only while holding the instance lock: the unlink would otherwise take the socket away
// from a live instance. The caller owns the returned descriptor.
Result<int> listen_at(const std::filesystem::path& path) {
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return errno_error("No socket for later launches");
  // A socket left by an instance that ended without removing it.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return errno_error("Removing an old socket failed");
  const sockaddr_un address = socket_address(path);
  // bind creates the socket file and fails if one exists, hence the unlink before it. Until listen
  // runs, a connecting launch is refused, which try_forward reports as NotListening.
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return errno_error("Binding the socket for later launches failed");
  }
  if (::listen(fd.get(), 8) != 0) return errno_error("Listening for later launches failed");
  return fd.release();
}

}  // namespace

Result<void> check_launch(const Launch& launch) {
  std::size_t size = launch.cwd.size() + 1;
  if (launch.cwd.find('\0') != std::string::npos) return make_error("A launch's folder holds a NUL byte.");
  for (const auto& argument : launch.argv) {
    if (argument.find('\0') != std::string::npos) return make_error("A launch's argument holds a NUL byte.");
    size += argument.size() + 1;
  }
  // Counts the same bytes encode_launch writes, NULs included. A launch of exactly the limit
  // passes here and in read_from, so the server doesn't drop what the sender let through.
  if (size > InstanceSocketServer::max_launch_bytes) return make_error("The launch's link is too long to hand over.");
  return {};
}

Result<InstanceSocketPaths> instance_socket_paths(const std::filesystem::path& folder, const std::string& name) {
  if (folder.empty() || !folder.is_absolute()) return make_error("There is no runtime folder of the user's own.");
  struct stat info {};
  // lstat doesn't follow a symbolic link, so a link to a folder fails the directory test below.
  if (::lstat(folder.c_str(), &info) != 0) return errno_error("The runtime folder is unavailable");
  // No permission bit for group or others may be set: 0700 passes, 0750 leaves 050 and is refused.
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0) {
    return make_error("The runtime folder is not the user's own.");
  }
  InstanceSocketPaths paths{folder / (name + ".instance"), folder / (name + ".instance.lock")};
  // The path must be shorter than sun_path, to leave room for the closing NUL. The lock file is
  // opened by its path and has no such limit.
  if (paths.socket.native().size() >= sizeof(sockaddr_un{}.sun_path)) {
    return make_error("The runtime folder's path is too long for a socket.");
  }
  return paths;
}

// Both sides use this: the kernel supplies the credentials, so they don't depend on anything the
// peer sends.
Result<void> check_peer_user(int fd, uid_t uid) {
  ucred peer{};
  socklen_t size = sizeof peer;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) return errno_error("The peer is unknown");
  if (peer.uid != uid) return make_error("The peer runs as another user.");
  return {};
}

// Makes a single attempt, without the lock and without retrying; `bound` covers sending and answer
// together.
Result<int> forward_launch(const std::filesystem::path& socket, const Launch& launch,
                           std::chrono::milliseconds bound) {
  auto wire = encode_launch(launch);
  if (!wire) return wire.error();
  const Forwarded forwarded = try_forward(socket, wire.value(), deadline_after(os::system_clock(), bound));
  if (forwarded.reach == Reach::Answered) return forwarded.exit_code;
  if (forwarded.error) return *forwarded.error;
  return make_error("No instance listens.");
}

Result<std::unique_ptr<InstanceSocketServer>> InstanceSocketServer::start(std::filesystem::path path, int listen_fd,
                                                                          int lock_fd, OnLaunch on_launch) {
  // Both descriptors belong to this call from the start, so a failure below closes them and the
  // caller must not.
  Fd listening(listen_fd);
  Fd lock(lock_fd);
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC) != 0) return errno_error("No pipe for the instance socket");
  auto server = std::make_unique<InstanceSocketServer>(Key(), std::move(path), listening.release(), lock.release(),
                                                       wake[0], wake[1], std::move(on_launch));
  // The thread works on a raw pointer, which holds because the destructor joins it before the
  // members go. If no thread starts, that same destructor removes the socket and closes the
  // descriptors.
  auto thread = os::Thread::start({"qm-instance", 0}, [raw = server.get()] { raw->serve(); });
  if (!thread) return thread.error();
  server->thread_ = std::move(thread).value();
  return server;
}

InstanceSocketServer::InstanceSocketServer(Key, std::filesystem::path path, int listen_fd, int lock_fd, int wake_read,
                                           int wake_write, OnLaunch on_launch)
    : path_(std::move(path)),
      listen_fd_(listen_fd),
      lock_fd_(lock_fd),
      wake_read_(wake_read),
      wake_write_(wake_write),
      on_launch_(std::move(on_launch)) {}

InstanceSocketServer::~InstanceSocketServer() {
  // Set before the byte is written, so that serve, once woken, sees it at its next loop test.
  stopping_ = true;
  const char wake = 1;
  (void)!::write(wake_write_, &wake, 1);
  // Waits for a launch callback still in progress, so that callback must not wait for the thread
  // destroying the server.
  if (thread_.joinable()) thread_.join();
  // Before the lock goes: a later launch that takes it then finds no stale socket.
  ::unlink(path_.c_str());
  ::close(listen_fd_);
  ::close(wake_read_);
  ::close(wake_write_);
  // Closing the descriptor lets the lock go; -1 means the server was given none.
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

// One connection whose launch is still arriving. The deadline is fixed when it is accepted and new
// bytes don't extend it; `through` marks it for removal after the read pass.
struct InstanceSocketServer::Peer {
  Fd fd;
  MonotonicTime deadline;
  std::string bytes;
  bool through = false;
};

void InstanceSocketServer::serve() {
  std::vector<Peer> peers;
  // While accept fails, the connection stays queued and poll would report it
  // again at once: the listening socket waits out a pause instead.
  MonotonicTime accept_paused_until{};
  while (!stopping_) {
    const MonotonicTime at = now();
    // A peer out of time is closed without an answer.
    std::erase_if(peers, [&](const Peer& peer) { return peer.deadline <= at; });
    // Bounded, so that a lost wake-up costs at most this.
    MonotonicTime wake_at = at + std::chrono::milliseconds(1000);
    std::vector<pollfd> entries{{wake_read_, POLLIN, 0}, {listen_fd_, POLLIN, 0}};
    // poll ignores a negative descriptor. With the table full, further connections wait in the
    // listen backlog, and the entry keeps its place so that the peers still begin at index 2.
    if (peers.size() >= max_peers) entries[1].fd = -1;
    if (at < accept_paused_until) {
      entries[1].fd = -1;
      wake_at = std::min(wake_at, accept_paused_until);
    }
    for (const auto& peer : peers) {
      entries.push_back({peer.fd.get(), POLLIN, 0});
      // The nearest deadline sets the wait: a peer with 300 ms left shortens the 1000 ms to 300.
      wake_at = std::min(wake_at, peer.deadline);
    }
    const int ready = ::poll(entries.data(), entries.size(), poll_ms(wake_at));
    if (ready < 0 && errno != EINTR) return;
    // The wake byte stays unread, since the loop is about to end on stopping_.
    if (ready <= 0 || (entries[0].revents & POLLIN) != 0) continue;
    // Peers first: entries past the first two match `peers` until a new one joins.
    for (std::size_t i = 0; i < peers.size(); ++i) {
      // Hang-ups and errors go to read_from too, where recv tells what happened. Finished peers
      // are only marked here, as erasing one now would shift the indexes.
      if (entries[i + 2].revents != 0) peers[i].through = !read_from(peers[i]);
    }
    std::erase_if(peers, [](const Peer& peer) { return peer.through; });
    // Takes one connection a pass; poll reports the listener again while others are queued.
    if ((entries[1].revents & POLLIN) != 0 && !accept_peer(peers)) accept_paused_until = now() + accept_pause;
  }
}

// Returns false only when the listener should pause, not when a single connection was lost or
// turned away.
bool InstanceSocketServer::accept_peer(std::vector<Peer>& peers) {
  Fd peer(::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
  // Out of descriptors or memory, the connection is still queued; the others
  // took it off the queue, or there was none.
  if (peer.get() < 0) return errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED;
  // Another user's process gets nothing, not even an answer.
  if (!check_peer_user(peer.get(), ::geteuid())) return true;
  peers.push_back(Peer{std::move(peer), deadline_after(os::system_clock(), peer_bound), {}});
  return true;
}

// Returns true while the peer has more to send, false once it can be dropped, whether answered or
// not.
bool InstanceSocketServer::read_from(Peer& peer) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::recv(peer.fd.get(), buffer, sizeof buffer, 0);
    if (n > 0) {
      peer.bytes.append(buffer, static_cast<std::size_t>(n));
      // Keeps a sender that never ends its stream from growing the buffer without limit.
      if (peer.bytes.size() > max_launch_bytes) return false;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
    break;
  }
  // The end of the stream: the whole launch is here.
  auto launch = decode_launch(peer.bytes);
  // The close without an answer reaches the sender as Ending.
  if (!launch) return false;
  // Runs on the server's thread, so the other peers wait until the callback returns, and the
  // answer goes out only after it.
  run_guarded("a later launch", [&] { on_launch_(std::move(*launch)); });
  // The peer waits with nothing in the way: two bytes go at once, or never.
  (void)::send(peer.fd.get(), "0\n", 2, MSG_NOSIGNAL | MSG_DONTWAIT);
  return false;
}

// Ends in one of three claims: a server, when this process is the instance; an exit code, when the
// running one took the launch; or an error, when handing over failed. A failed Result means that
// the lock or the server could not be set up.
Result<InstanceClaim> claim_instance_socket(const InstanceSocketPaths& paths, const Launch& launch,
                                            InstanceSocketServer::OnLaunch on_launch,
                                            std::chrono::milliseconds bound) {
  const MonotonicTime deadline = deadline_after(os::system_clock(), bound);
  auto handed_over = [](Forwarded forwarded) {
    if (forwarded.reach == Reach::Answered) return InstanceClaim{nullptr, forwarded.exit_code, std::nullopt};
    return InstanceClaim{nullptr, std::nullopt, std::move(forwarded.error)};
  };
  std::optional<std::string> wire;
  // Set once the deadline has passed: the lock gets one more look.
  std::optional<Forwarded> last;
  for (;;) {
    // The lock file is left in place for good: if it were removed, two processes could each lock a
    // different file under the same name. O_NOFOLLOW refuses a symbolic link there.
    Fd lock(::open(paths.lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (lock.get() < 0) return errno_error("The instance lock is unavailable");
    // The kernel drops this lock when its holder dies, so a crashed instance doesn't block the
    // next launch, whatever socket file it left.
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
      auto listening = listen_at(paths.socket);
      if (!listening) return listening.error();
      // on_launch can be moved inside the loop because both outcomes return. The server takes over
      // the lock and the listening descriptor.
      auto server = InstanceSocketServer::start(paths.socket, listening.value(), lock.release(), std::move(on_launch));
      if (!server) return server.error();
      return InstanceClaim{std::move(server).value(), std::nullopt, std::nullopt};
    }
    if (errno != EWOULDBLOCK) return errno_error("Taking the instance lock failed");
    if (last) return handed_over(std::move(*last));
    // Another instance holds the lock; it may not listen yet, or be ending.
    // Until it lets the lock go, this launch is a later one.
    if (!wire) {
      // Encoded once, and only when there is an instance to send to: a launch too long to hand
      // over can still become the instance itself.
      auto encoded = encode_launch(launch);
      if (!encoded) return handed_over(fail(encoded.error()));
      wire = std::move(encoded).value();
    }
    Forwarded forwarded = try_forward(paths.socket, *wire, deadline);
    if (forwarded.reach == Reach::Answered) return handed_over(std::move(forwarded));
    // What goes on: not listening yet, ending, or unanswered for lack of time.
    if (forwarded.reach == Reach::Failed && now() < deadline) return handed_over(std::move(forwarded));
    // With a bound of 120 ms and immediate refusals, attempts come at about 0, 50, 100 and 150 ms.
    // The last one is past the deadline, so its result is kept and the lock tried once more
    // without a pause, in case the holder has just ended.
    if (now() >= deadline) {
      if (!forwarded.error) forwarded = fail(make_error("The running instance does not listen."));
      last = std::move(forwarded);
      continue;
    }
    os::system_clock().sleep_for(claim_retry);
  }
}

}  // namespace qm::fw::gtk_backend
