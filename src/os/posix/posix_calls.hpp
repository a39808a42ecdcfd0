// Small helpers of the POSIX file code: the error text of a failed call and
// an openat that a signal does not cut short.
#pragma once

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include <fcntl.h>

#include "common/result.hpp"

namespace qm::os::posix {

inline Error sys_error(const char* what, const std::filesystem::path& path, int error) {
  return make_error(std::string(what) + " " + path.string() + ": " + std::strerror(error) + ".");
}

// openat, tried again when a signal cuts it short; -1 with errno on failure.
inline int open_at(int dir, const char* name, int flags, mode_t mode = 0) {
  int fd = -1;
  do {
    fd = ::openat(dir, name, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace qm::os::posix
