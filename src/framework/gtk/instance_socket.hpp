// Single instance without a session bus: a lock file and a unix socket in a
// folder of the user's own ($XDG_RUNTIME_DIR). The instance holding the lock
// listens; a later launch connects, checks that the listener runs as the same
// user, sends its working folder and arguments and waits for the answer. The
// listener, in turn, takes launches only from peers of its own user.
//
// On the wire, from the launch: the working folder and each argument, each
// ended by a NUL byte, then the end of the stream. The answer: the exit code
// in decimal and a line feed.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "framework/single_instance.hpp"
#include "os/thread.hpp"

namespace qm::fw::gtk_backend {

struct InstanceSocketPaths {
  std::filesystem::path socket;
  std::filesystem::path lock;
};

// `<folder>/<name>.instance` and `<folder>/<name>.instance.lock`. The folder
// must be a directory (not a link) of the current user that no one else may
// enter, and the socket's path must fit a socket address.
Result<InstanceSocketPaths> instance_socket_paths(const std::filesystem::path& folder, const std::string& name);

// An error unless the process at the other end of the connected unix socket
// `fd` runs as `uid`.
Result<void> check_peer_user(int fd, uid_t uid);

// An error unless `launch` can be handed over: no NUL bytes, and within the
// bound of what a running instance takes.
Result<void> check_launch(const Launch& launch);

// Hands `launch` to the instance listening at `socket`; its exit code. Fails
// (without sending anything) when the listener is not of the current user.
// `bound` limits the whole exchange.
Result<int> forward_launch(const std::filesystem::path& socket, const Launch& launch,
                           std::chrono::milliseconds bound);

// The running instance's end: a thread that takes launches of the current
// user. It serves its peers side by side, each within its own bound of time
// and size, so that silent or slow ones cannot hold up a real launch.
class InstanceSocketServer {
 public:
  // Server thread; exceptions are caught.
  using OnLaunch = std::function<void(Launch launch)>;

  // Largest launch taken, and how long a peer may take to send it.
  static constexpr std::size_t max_launch_bytes = 256 * 1024;
  static constexpr std::chrono::milliseconds peer_bound{2000};
  // Peers served at once; more wait in the listen queue.
  static constexpr std::size_t max_peers = 64;
  // How long the listening socket rests after a failed accept (the process
  // out of descriptors or memory), so that the server never spins.
  static constexpr std::chrono::milliseconds accept_pause{100};

  // Takes ownership of `listen_fd`, listening at `path`, and of the lock's
  // descriptor (-1: none), both closed when the server goes away.
  static Result<std::unique_ptr<InstanceSocketServer>> start(std::filesystem::path path, int listen_fd, int lock_fd,
                                                             OnLaunch on_launch);
  // Only through start(), which the key keeps to itself.
  class Key {
    friend class InstanceSocketServer;
    Key() = default;
  };
  InstanceSocketServer(Key, std::filesystem::path path, int listen_fd, int lock_fd, int wake_read, int wake_write,
                       OnLaunch on_launch);
  // Stops taking launches and joins the thread (within peer_bound); removes
  // the socket's file, then lets the lock go.
  ~InstanceSocketServer();
  InstanceSocketServer(const InstanceSocketServer&) = delete;
  InstanceSocketServer& operator=(const InstanceSocketServer&) = delete;

 private:
  struct Peer;
  void serve();
  // False when accept failed with the connection still queued.
  bool accept_peer(std::vector<Peer>& peers);
  // False once `peer` is through: taken, refused or broken.
  bool read_from(Peer& peer);

  const std::filesystem::path path_;
  const int listen_fd_;
  const int lock_fd_;
  const int wake_read_;
  const int wake_write_;
  const OnLaunch on_launch_;
  std::atomic<bool> stopping_{false};
  os::Thread thread_;
};

// What claiming the single instance gave: this process is the one instance
// (`server` set), or another instance runs and the launch went to it
// (`forwarded_exit_code`) or did not reach it (`hand_over_failed`).
struct InstanceClaim {
  std::unique_ptr<InstanceSocketServer> server;
  std::optional<int> forwarded_exit_code;
  std::optional<Error> hand_over_failed;
};

// Takes the lock and listens, or, when another instance holds the lock, hands
// `launch` to it, waiting up to `bound` for it to listen. An instance that
// closes the connection unanswered (one that is ending) is not the end: the
// lock is tried again until `bound` is up. An error: neither could be done,
// and whether another instance runs is not known.
Result<InstanceClaim> claim_instance_socket(const InstanceSocketPaths& paths, const Launch& launch,
                                            InstanceSocketServer::OnLaunch on_launch,
                                            std::chrono::milliseconds bound);

}  // namespace qm::fw::gtk_backend
