// Entries that are no regular files, where a file of ours should be, and a
// bound on the calls that must not wait on them.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <system_error>
#include <thread>
#include <utility>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#endif

namespace qm::os::testing {

// Runs `work` on a thread of its own and tells whether it ended within
// `bound`. While it runs past that, `release` is called now and then to let
// go of what it waits on, so that a failing test ends.
inline bool ends_within(std::chrono::milliseconds bound, std::function<void()> work,
                        const std::function<void()>& release) {
  std::packaged_task<void()> task(std::move(work));
  auto done = task.get_future();
  std::thread runner(std::move(task));
  const bool in_time = done.wait_for(bound) == std::future_status::ready;
  while (done.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) release();
  runner.join();
  done.get();
  return in_time;
}

#ifndef _WIN32
enum class Special { Fifo, Socket };

inline const char* special_name(Special kind) { return kind == Special::Fifo ? "a FIFO" : "a socket"; }

// A FIFO no one writes to, or a Unix socket's name with no one listening;
// false when the system makes none there.
inline bool make_special(Special kind, const std::filesystem::path& path) {
  if (kind == Special::Fifo) return ::mkfifo(path.c_str(), 0600) == 0;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.native().size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.native().size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);  // the name stays
  return bound;
}

// Lets go of an open or read that waits on a FIFO under `folder`: a writer
// opens and closes each one.
inline std::function<void()> release_fifos(std::filesystem::path folder) {
  return [folder = std::move(folder)] {
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      if (!it->is_fifo(ec)) continue;
      const int fd = ::open(it->path().c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) ::close(fd);
    }
  };
}
#endif

}  // namespace qm::os::testing
