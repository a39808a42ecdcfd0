/*
 * Does the file and folder work of the POSIX layer on open descriptors, turning a failed call into
 * an error that carries the path and the system's text. Whole paths are checked first and then
 * opened; inside an opened folder, work goes by single names relative to its descriptor, and
 * recursive removal is built on that. Programs are opened either directly or as a sealed copy in
 * memory, and the descriptor to read or start is picked in one place. Descriptors pass from the
 * opening helpers to an owning object, which closes them.
 */
#include "os/posix/posix_files.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <system_error>
#include <string_view>
#include <utility>
#include <vector>

#include <climits>
#include <cstdlib>

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include "os/posix/posix_calls.hpp"

namespace qm::os::posix {
namespace {

// One write or read call moves at most this much; Linux caps a call near 2 GiB.
constexpr std::size_t max_io = std::size_t{1} << 30;
// Our folders are one or two levels deep; anything far deeper was not made by us.
constexpr int max_tree_depth = 32;

// A path with a NUL byte would be cut short by the system call.
std::optional<Error> refuse_path(const std::filesystem::path& path) {
  // A value in the answer is the refusal, which callers hand on as their own error; an empty
  // optional means the path may be used.
  if (path.empty()) return make_error("The path is empty.");
  if (path.native().find('\0') != std::string::npos) return make_error("The path holds a NUL character.");
  return std::nullopt;
}

// Devices, FIFOs and sockets match no branch and keep the kind that EntryInfo starts with. A
// symbolic link shows up only when the caller filled `st` without following links.
EntryInfo info_of(const struct stat& st) {
  EntryInfo info;
  if (S_ISREG(st.st_mode)) info.kind = EntryKind::RegularFile;
  else if (S_ISDIR(st.st_mode)) info.kind = EntryKind::Directory;
  else if (S_ISLNK(st.st_mode)) info.kind = EntryKind::SymbolicLink;
  info.size = static_cast<std::uint64_t>(st.st_size);
  return info;
}

Error link_left(const std::filesystem::path& path) {
  return make_error("Left the symbolic link " + path.string() + " as it is.");
}

Error not_regular(const std::filesystem::path& path) { return make_error("Not a regular file: " + path.string() + "."); }

// Opens a file of ours for reading, refusing anything but a regular file
// before any wait: the open of a FIFO that no one writes would wait for a
// writer for good, and a socket cannot be opened at all.
Result<int> open_regular(const std::filesystem::path& path) {
  // O_NOFOLLOW covers the last component only: a link there fails the open, while links in the
  // folders above are followed. O_NONBLOCK is what lets the open of a FIFO return at once.
  const int fd = open_at(AT_FDCWD, path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    // ENXIO is how Linux answers the open of a socket, so it gets the same message as other
    // entries that are not regular files.
    if (errno == ENXIO) return not_regular(path);
    return sys_error("Cannot open", path, errno);
  }
  // From here on each early return closes the descriptor; only the release at the end passes it to
  // the caller.
  Fd file(fd);
  struct stat info {};
  // The open descriptor is asked, not the path, so the answer holds for the very file that will be
  // read even if the name is replaced meanwhile.
  if (::fstat(fd, &info) != 0) return sys_error("Cannot read", path, errno);
  if (!S_ISREG(info.st_mode)) return not_regular(path);
  // O_NONBLOCK was needed for the open alone. The other flags are read first and written back,
  // because F_SETFL replaces the whole set.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return sys_error("Cannot read", path, errno);
  return file.release();
}

// Owns one descriptor, with -1 standing for closed; write, flush and close then answer with an
// error. The path serves only for error texts.
class PosixFile final : public File {
 public:
  PosixFile(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  // The answer of this close is lost, so a caller who must know whether closing worked has to call
  // close() first.
  ~PosixFile() override {
    if (fd_ >= 0) ::close(fd_);
  }
  PosixFile(const PosixFile&) = delete;
  PosixFile& operator=(const PosixFile&) = delete;

  // The system may take fewer bytes than offered, so the span shrinks by what was taken until
  // nothing is left: of 10 bytes with 4 taken, the next call starts at the fifth. An error can
  // therefore leave a part already written. An empty span succeeds without a call.
  Result<void> write(std::span<const std::uint8_t> bytes) override {
    if (fd_ < 0) return make_error("The file is closed.");
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd_, bytes.data(), std::min(bytes.size(), max_io));
      if (n < 0) {
        if (errno == EINTR) continue;
        return sys_error("Cannot write", path_, errno);
      }
      // Zero bytes taken from a span that is not empty would repeat the loop forever, so it counts
      // as an I/O error.
      if (n == 0) return sys_error("Cannot write", path_, EIO);
      bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return {};
  }

  Result<void> flush() override {
    if (fd_ < 0) return make_error("The file is closed.");
    while (::fsync(fd_) != 0) {
      if (errno != EINTR) return sys_error("Cannot flush", path_, errno);
    }
    return {};
  }

  Result<void> close() override {
    if (fd_ < 0) return make_error("The file is closed.");
    // The descriptor is gone whatever close answers, so it is never retried.
    if (::close(std::exchange(fd_, -1)) != 0) return sys_error("Cannot close", path_, errno);
    return {};
  }

 private:
  int fd_;
  const std::filesystem::path path_;
};

}  // namespace

// O_EXCL makes the call fail when the name exists, even as a dangling link, so nothing is
// overwritten. The mode is still reduced by the process's umask.
Result<std::unique_ptr<File>> create_new_file(const std::filesystem::path& path, std::uint32_t mode) {
  if (auto refused = refuse_path(path)) return *refused;
  const int fd =
      open_at(AT_FDCWD, path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return sys_error("Cannot create", path, errno);
  return std::unique_ptr<File>(std::make_unique<PosixFile>(fd, path));
}

Result<std::vector<std::uint8_t>> read_file(const std::filesystem::path& path, std::size_t max_bytes) {
  if (auto refused = refuse_path(path)) return *refused;
  auto opened = open_regular(path);
  if (!opened) return opened.error();
  const Fd file(opened.value());
  const int fd = file.get();

  struct stat info {};
  if (::fstat(fd, &info) != 0) return sys_error("Cannot read", path, errno);
  // Refusing by the reported size avoids a needless allocation; the loop below checks again, as
  // the size may change while reading.
  if (info.st_size < 0 || static_cast<std::uint64_t>(info.st_size) > max_bytes) {
    return make_error("The file is too large: " + path.string() + ".");
  }
  // One byte of room past the expected end tells a file that grew meanwhile.
  std::vector<std::uint8_t> content(static_cast<std::size_t>(info.st_size) + 1);
  std::size_t filled = 0;
  for (;;) {
    // A full buffer means more bytes came than were expected. With a size of 10 and a limit of 15
    // the buffer starts at 11; once full it grows to min(16, 22) = 16, and if that fills as well,
    // 16 is over 15 and the file is refused. A file that reports size 0 starts with one byte and
    // doubles from there.
    if (filled == content.size()) {
      if (content.size() > max_bytes) return make_error("The file is too large: " + path.string() + ".");
      content.resize(std::min(max_bytes + 1, content.size() * 2));
    }
    const ssize_t n = ::read(fd, content.data() + filled, std::min(content.size() - filled, max_io));
    if (n < 0) {
      if (errno == EINTR) continue;
      return sys_error("Cannot read", path, errno);
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  // Drops the spare room, so the result holds exactly the bytes read, also when the file shrank
  // meanwhile.
  content.resize(filled);
  return content;
}

Result<void> create_directory(const std::filesystem::path& path, std::uint32_t mode) {
  if (auto refused = refuse_path(path)) return *refused;
  if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) != 0) return sys_error("Cannot create the folder", path, errno);
  return {};
}

// Goes from the top down: for "/a/b" it skips the root, then makes "/a" and "/a/b". Folders
// already there keep their mode, and those made before a failure stay.
Result<void> create_directories(const std::filesystem::path& path, std::uint32_t mode) {
  if (auto refused = refuse_path(path)) return *refused;
  std::filesystem::path prefix;
  for (const auto& part : path) {
    prefix /= part;
    // A trailing slash yields an empty last part, which names no further folder.
    if (part.empty() || part == prefix.root_path()) continue;
    if (::mkdir(prefix.c_str(), static_cast<mode_t>(mode)) == 0) continue;
    // Kept at once, because the stat below may overwrite errno and the error of mkdir is the one
    // to report.
    const int error = errno;
    struct stat info {};
    // An existing entry is fine if it is a folder. stat follows links, so a link to a folder
    // counts as one; a file in the way gives the EEXIST error.
    if (error == EEXIST && ::stat(prefix.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) continue;
    return sys_error("Cannot create the folder", prefix, error);
  }
  return {};
}

Result<void> remove_file(const std::filesystem::path& path) {
  if (auto refused = refuse_path(path)) return *refused;
  std::error_code ec;
  // std::filesystem::remove answers false without an error code when nothing was there; here a
  // missing entry is a failure, unlike in remove_all.
  if (!std::filesystem::remove(path, ec) && !ec) ec = std::make_error_code(std::errc::no_such_file_or_directory);
  if (ec) return sys_error("Cannot remove", path, ec.value());
  return {};
}


// rename swaps the target in one step, so others see either the old or the new entry. It works
// within one filesystem only; across two it fails.
Result<void> rename_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (auto refused = refuse_path(from)) return *refused;
  if (auto refused = refuse_path(to)) return *refused;
  if (::rename(from.c_str(), to.c_str()) != 0) return sys_error("Cannot replace", to, errno);
  return {};
}

Result<std::optional<EntryInfo>> entry_info(const std::filesystem::path& path) {
  if (auto refused = refuse_path(path)) return *refused;
  struct stat st {};
  // lstat describes a link itself, so a dangling link still counts as an entry.
  if (::lstat(path.c_str(), &st) != 0) {
    // ENOTDIR means that a component above is no folder, so the entry cannot exist either; both
    // cases give an empty optional, not an error.
    if (errno == ENOENT || errno == ENOTDIR) return std::optional<EntryInfo>();
    return sys_error("Cannot read the metadata of", path, errno);
  }
  return std::optional<EntryInfo>(info_of(st));
}

Result<std::filesystem::path> canonical_path(const std::filesystem::path& path) {
  if (auto refused = refuse_path(path)) return *refused;
  // realpath writes up to PATH_MAX bytes into a buffer that the caller supplies. It needs the
  // whole path to exist.
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr) return sys_error("Cannot resolve", path, errno);
  return std::filesystem::path(resolved);
}

namespace {

// One component inside a folder: anything else could reach past it.
std::optional<Error> refuse_name(const std::string& name) {
  // Only these exact names are refused here: "..a" passes, while "a/b" falls to the next check.
  if (name.empty() || name == "." || name == "..") return make_error("The name \"" + name + "\" is not a file name.");
  if (name.find('/') != std::string::npos || name.find('\0') != std::string::npos) {
    return make_error("The name \"" + name + "\" is not a file name.");
  }
  return std::nullopt;
}

// Works relative to the open folder, so its methods keep acting on the same folder even if its
// path is renamed or replaced. The path is used only for error texts and to build the paths of
// children. The constructor needs an open descriptor, which it takes over.
class PosixDirectory final : public Directory {
 public:
  PosixDirectory(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  ~PosixDirectory() override { ::close(fd_); }
  PosixDirectory(const PosixDirectory&) = delete;
  PosixDirectory& operator=(const PosixDirectory&) = delete;

  Result<std::uint64_t> count_entries(std::uint64_t stop_at) override {
    std::uint64_t count = 0;
    // The count goes up before the comparison, so reading ends at entry number `stop_at`: with 3
    // and five entries it stops at the third and answers 3. With 0 one entry is still counted, and
    // the min below brings the answer back to 0.
    auto listed = each_entry([&](std::string_view) { return ++count < stop_at; });
    if (!listed) return listed.error();
    return std::min(count, stop_at);
  }

  Result<std::unique_ptr<File>> create_new_file(const std::string& name, std::uint32_t mode) override {
    if (auto refused = refuse_name(name)) return *refused;
    const int fd =
        open_at(fd_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd < 0) return sys_error("Cannot create", path_ / name, errno);
    return std::unique_ptr<File>(std::make_unique<PosixFile>(fd, path_ / name));
  }

  Result<void> rename_replace(const std::string& from, const std::string& to) override {
    if (auto refused = refuse_name(from)) return *refused;
    if (auto refused = refuse_name(to)) return *refused;
    struct stat st {};
    // renameat would replace the link itself, so a link at the target is looked for first. A
    // failed look, as for a target that does not exist yet, lets the rename go ahead and report
    // its own error.
    if (::fstatat(fd_, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) return link_left(path_ / to);
    if (::renameat(fd_, from.c_str(), fd_, to.c_str()) != 0) return sys_error("Cannot replace", path_ / to, errno);
    return {};
  }

  Result<void> remove_file(const std::string& name) override {
    if (auto refused = refuse_name(name)) return *refused;
    struct stat st {};
    // A missing name is an error here, while remove_tree takes it as done.
    if (::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return sys_error("Cannot remove", path_ / name, errno);
    if (S_ISLNK(st.st_mode)) return link_left(path_ / name);
    // A folder fails here: unlinkat without AT_REMOVEDIR removes none.
    if (::unlinkat(fd_, name.c_str(), 0) != 0) return sys_error("Cannot remove", path_ / name, errno);
    return {};
  }

  Result<std::optional<EntryInfo>> entry_info(const std::string& name) override {
    if (auto refused = refuse_name(name)) return *refused;
    struct stat st {};
    if (::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) return std::optional<EntryInfo>();
      return sys_error("Cannot read the metadata of", path_ / name, errno);
    }
    return std::optional<EntryInfo>(info_of(st));
  }

  Result<std::vector<std::string>> list() override {
    std::vector<std::string> names;
    auto listed = each_entry([&](std::string_view name) {
      // Copied, because the view points into the directory stream's buffer, which the next readdir
      // may overwrite.
      names.emplace_back(name);
      return true;
    });
    if (!listed) return listed.error();
    return names;
  }

  Result<void> create_directory(const std::string& name, std::uint32_t mode) override {
    if (auto refused = refuse_name(name)) return *refused;
    if (::mkdirat(fd_, name.c_str(), static_cast<mode_t>(mode)) != 0) {
      return sys_error("Cannot create the folder", path_ / name, errno);
    }
    return {};
  }

  Result<std::unique_ptr<Directory>> open_directory(const std::string& name) override {
    if (auto refused = refuse_name(name)) return *refused;
    auto opened = open_sub(name);
    if (!opened) return opened.error();
    return std::unique_ptr<Directory>(std::move(opened).value());
  }

  Result<void> remove_tree(const std::string& name) override { return remove_tree_at(name, 0); }

  // Flushing a file does not by itself make its name durable; after a create or a rename, the
  // folder needs its own fsync.
  Result<void> sync() override {
    while (::fsync(fd_) != 0) {
      if (errno != EINTR) return sys_error("Cannot flush the folder", path_, errno);
    }
    return {};
  }

 private:
  // Calls `take` with each name ("." and ".." aside) until it answers false.
  template <class Take>
  Result<void> each_entry(Take take) {
    // fdopendir takes the descriptor it is given; a duplicate keeps ours open.
    // The duplicate shares the read position, so the listing starts over.
    const int listing = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    if (listing < 0) return sys_error("Cannot list", path_, errno);
    DIR* dir = ::fdopendir(listing);
    if (!dir) {
      // Until fdopendir succeeds the duplicate is still ours to close, and that close may change
      // errno.
      const int error = errno;
      ::close(listing);
      return sys_error("Cannot list", path_, error);
    }
    // Closes the stream, and the duplicate with it, on each way out, including when `take` throws.
    struct DirCloser {
      DIR* dir;
      ~DirCloser() { ::closedir(dir); }
    } closer{dir};
    ::rewinddir(dir);
    for (;;) {
      // readdir answers null both at the end and on failure; only an errno cleared beforehand
      // tells the two apart.
      errno = 0;
      const dirent* entry = ::readdir(dir);
      if (!entry) {
        if (errno != 0) return sys_error("Cannot list", path_, errno);
        return {};
      }
      const std::string_view name(entry->d_name);
      if (name != "." && name != ".." && !take(name)) return {};
    }
  }

  // Returns the concrete type, not Directory, so that remove_tree_at can call its own private
  // method on the subfolder.
  Result<std::unique_ptr<PosixDirectory>> open_sub(const std::string& name) {
    const int fd = open_at(fd_, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return sys_error("Cannot open the folder", path_ / name, errno);
    return std::make_unique<PosixDirectory>(fd, path_ / name);
  }

  // Removes depth first: each folder is opened, listed in full, emptied entry by entry and then
  // removed itself. Taking the complete list first keeps the removals from disturbing the reading
  // of the folder.
  Result<void> remove_tree_at(const std::string& name, int depth) {
    if (auto refused = refuse_name(name)) return *refused;
    const std::filesystem::path path = path_ / name;
    struct stat st {};
    if (::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      // Already gone is what the caller wanted, so it counts as success; the same holds for ENOENT
      // in the unlinkat calls below.
      if (errno == ENOENT) return {};
      return sys_error("Cannot remove", path, errno);
    }
    // A link is neither followed nor removed, so a tree that holds one ends in an error and the
    // folders above that link stay.
    if (S_ISLNK(st.st_mode)) return link_left(path);
    if (!S_ISDIR(st.st_mode)) {
      if (::unlinkat(fd_, name.c_str(), 0) != 0 && errno != ENOENT) return sys_error("Cannot remove", path, errno);
      return {};
    }
    // The named entry has depth 0, so folders at depths 0 to 31 are opened and one at 32 is left,
    // though a plain file at 32 is still removed. Each level keeps a descriptor open during the
    // recursion, so this also bounds how many are open at once.
    if (depth >= max_tree_depth) return make_error("Left " + path.string() + " as it is: it is nested too deeply.");
    // Opened without following: a link swapped in since the look above fails here.
    auto sub = open_sub(name);
    if (!sub) return sub.error();
    auto names = sub.value()->list();
    if (!names) return names.error();
    // One failure does not stop the others: the remaining entries are still removed, and only the
    // first error is reported.
    std::optional<Error> first;
    for (const auto& entry : names.value()) {
      auto removed = sub.value()->remove_tree_at(entry, depth + 1);
      if (!removed && !first) first = removed.error();
    }
    // The folder still holds what could not be removed, so removing it would fail and hide the
    // real cause.
    if (first) return *first;
    if (::unlinkat(fd_, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
      return sys_error("Cannot remove", path, errno);
    }
    return {};
  }

  const int fd_;
  const std::filesystem::path path_;
};

}  // namespace

// The last component must be a real folder: O_NOFOLLOW refuses a link there, while links above it
// are followed.
Result<std::unique_ptr<Directory>> open_directory(const std::filesystem::path& path) {
  if (auto refused = refuse_path(path)) return *refused;
  const int fd = open_at(AT_FDCWD, path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return sys_error("Cannot open the folder", path, errno);
  return std::unique_ptr<Directory>(std::make_unique<PosixDirectory>(fd, path));
}

Result<void> remove_all(const std::filesystem::path& path) {
  if (auto refused = refuse_path(path)) return *refused;
  const std::filesystem::path name = path.filename();
  // "/" and a path ending in a slash, such as "a/b/", have an empty filename and are refused,
  // since no entry in a parent folder is named.
  if (name.empty() || name == "." || name == "..") return make_error("Cannot remove " + path.string() + ".");
  // The folders above are the caller's to trust; from the one holding `path` on nothing is followed.
  const std::filesystem::path parent = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  const int fd = open_at(AT_FDCWD, parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    // Without the parent folder there is nothing to remove, so this succeeds as a missing `path`
    // would.
    if (errno == ENOENT) return {};
    return sys_error("Cannot remove", path, errno);
  }
  // The temporary takes over the descriptor and closes it once the removal has returned.
  return PosixDirectory(fd, parent).remove_tree(name.string());
}

namespace {

// Keeps a copy executable where the system makes anonymous files
// non-executable by default (vm.memfd_noexec); kernels before 6.3 know no such
// flag and refuse it, and there every anonymous file is executable.
constexpr unsigned int memfd_exec = 0x0010U;

// The content of the open regular file `fd` in an anonymous file that no one
// can change any more, opened for reading alone (a file that is open for
// writing cannot be started).
Result<int> sealed_copy(int fd, const std::filesystem::path& path, std::uint64_t max_bytes) {
  int made = ::memfd_create("program", MFD_CLOEXEC | MFD_ALLOW_SEALING | memfd_exec);
  // EINVAL is the answer to an unknown flag, so the call is tried again without it; other errors
  // are reported as they are.
  if (made < 0 && errno == EINVAL) made = ::memfd_create("program", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (made < 0) return sys_error("Cannot copy", path, errno);
  Fd copy(made);
  std::uint64_t copied = 0;
  off_t offset = 0;
  for (;;) {
    // One byte more than the room left tells a file that is too large.
    const std::uint64_t room = max_bytes - copied;
    // With a limit of 100 and 100 bytes copied, room is 0 and one byte is asked for: none means
    // the file fitted, one makes 101 and is refused below. As going over the limit returns at
    // once, the subtraction for `room` cannot wrap.
    const std::size_t wanted = room >= max_io ? max_io : static_cast<std::size_t>(room) + 1;
    // With an offset passed in, sendfile advances that variable and leaves the read position of
    // `fd` alone.
    const ssize_t n = ::sendfile(copy.get(), fd, &offset, wanted);
    if (n < 0) {
      if (errno == EINTR) continue;
      return sys_error("Cannot copy", path, errno);
    }
    if (n == 0) break;
    copied += static_cast<std::uint64_t>(n);
    if (copied > max_bytes) return make_error("The program is too large: " + path.string() + ".");
  }
  // As the file's own permissions allow starting it; set-id bits stay behind.
  struct stat st {};
  if (::fstat(fd, &st) != 0 || ::fchmod(copy.get(), st.st_mode & 0777) != 0) return sys_error("Cannot copy", path, errno);
  // Must follow the copying, as the write and grow seals would stop it. F_SEAL_SEAL closes the
  // set, so no seal can be added later.
  if (::fcntl(copy.get(), F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0) {
    return sys_error("Cannot seal the copy of", path, errno);
  }
  // Opening through /proc makes a separate, read-only opening of the same anonymous file; a dup
  // would share the writable one. The writable descriptor closes with `copy` on return, and the
  // new one keeps the content alive.
  const int reading = open_at(AT_FDCWD, ("/proc/self/fd/" + std::to_string(copy.get())).c_str(), O_RDONLY | O_CLOEXEC);
  if (reading < 0) return sys_error("Cannot copy", path, errno);
  return reading;
}

// Owns the original descriptor and, if there is one, the copy's. Location and metadata come from
// the original, while content comes from the copy when present.
class PosixProgramFile final : public ProgramFile {
 public:
  // `copy`, when not -1, is what is read and started in place of the file.
  PosixProgramFile(int fd, int copy, std::filesystem::path path) : fd_(fd), copy_(copy), path_(std::move(path)) {}
  ~PosixProgramFile() override {
    ::close(fd_);
    if (copy_ >= 0) ::close(copy_);
  }
  PosixProgramFile(const PosixProgramFile&) = delete;
  PosixProgramFile& operator=(const PosixProgramFile&) = delete;

  const std::filesystem::path& path() const override { return path_; }

  Result<std::filesystem::path> location() override {
    // The kernel's name for the open file itself, not for what the path names now.
    std::error_code ec;
    auto named = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd_), ec);
    if (ec || !named.is_absolute()) return make_error("Cannot tell where " + path_.string() + " lies.");
    return named;
  }

  Result<EntryInfo> info() override {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return sys_error("Cannot read the metadata of", path_, errno);
    return info_of(st);
  }

  Result<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> out) override {
    for (;;) {
      // pread takes its own offset and moves no shared position. It may deliver less than asked
      // for, and 0 means the end of the file or an empty `out`.
      const ssize_t n = ::pread(fd(), out.data(), std::min(out.size(), max_io), static_cast<off_t>(offset));
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return sys_error("Cannot read", path_, errno);
    }
  }

  // The one place that picks the descriptor, so that the bytes read through read_at are those of
  // the file that program_descriptor hands out.
  int fd() const { return copy_ >= 0 ? copy_ : fd_; }

 private:
  const int fd_;
  const int copy_;
  const std::filesystem::path path_;
};

}  // namespace

Result<std::unique_ptr<ProgramFile>> open_program(const std::filesystem::path& path) {
  if (auto refused = refuse_path(path)) return *refused;
  auto opened = open_regular(path);
  if (!opened) return opened.error();
  return std::unique_ptr<ProgramFile>(std::make_unique<PosixProgramFile>(opened.value(), -1, path));
}

Result<std::unique_ptr<ProgramFile>> open_sealed_program(const std::filesystem::path& path, std::uint64_t max_bytes) {
  if (auto refused = refuse_path(path)) return *refused;
  auto opened = open_regular(path);
  if (!opened) return opened.error();
  // Holds the original while the copy is made, so a failed copy closes it; release then hands it
  // to the new object.
  Fd file(opened.value());
  auto copy = sealed_copy(file.get(), path, max_bytes);
  if (!copy) return copy.error();
  return std::unique_ptr<ProgramFile>(std::make_unique<PosixProgramFile>(file.release(), copy.value(), path));
}

// The descriptor still belongs to `file`: callers must not close it, nor use it after `file` is
// gone. An object of another class gives -1.
int program_descriptor(const ProgramFile& file) {
  const auto* own = dynamic_cast<const PosixProgramFile*>(&file);
  return own ? own->fd() : -1;
}

}  // namespace qm::os::posix

namespace qm::os::posix {

// The new object takes over `fd` and closes it, so the caller must not. The path only names the
// file in error texts and is not opened or checked.
std::unique_ptr<File> adopt_file(int fd, std::filesystem::path path) {
  return std::make_unique<PosixFile>(fd, std::move(path));
}

}  // namespace qm::os::posix
