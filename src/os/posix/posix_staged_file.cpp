/*
 * Creates files that stay out of sight until publish() gives them their name. create_staged_file
 * makes an unnamed file in the destination's folder and keeps a second descriptor to it; where
 * that cannot be had, create_named_staged_file makes one under a private name. Both give a
 * PosixStagedFile, which gets its order of close and publish from StagedFileBase and adds how the
 * name is given and how an unpublished file goes. Names are looked up from the opened folder, so a
 * save stays in it even if its path comes to mean another.
 */
#include "os/posix/posix_staged_file.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "os/posix/posix_calls.hpp"
#include "os/posix/posix_files.hpp"
#include "os/staged_file_base.hpp"

namespace qm::os::posix {
namespace {

// The destination's folder, opened, and the name in it, free for now.
struct Destination {
  Fd folder;
  std::string name;
};

Result<Destination> open_destination(const std::filesystem::path& path) {
  // The C calls below would stop at the NUL and act on a shorter path than the one given.
  if (path.native().find('\0') != std::string::npos) return make_error("The path holds a NUL character.");
  const std::string name = path.filename().native();
  if (!path.is_absolute() || name.empty() || name == "." || name == "..") {
    return make_error("Not a file's path: " + path.string() + ".");
  }
  Fd folder(open_at(AT_FDCWD, path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0) return sys_error("Cannot open the folder of", path, errno);
  struct stat st {};
  // An early answer before anything is written; the name can still be taken later, which
  // move_to_name reports. A dangling link counts as taken too.
  if (::fstatat(folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return sys_error("Cannot create", path, EEXIST);
  if (errno != ENOENT) return sys_error("Cannot create", path, errno);
  return Destination{std::move(folder), name};
}

// The file is unnamed (`pinned` holds it for the link) or lies at
// `private_name`, which only this file may be removed from.
class PosixStagedFile final : public StagedFileBase {
 public:
  PosixStagedFile(Destination destination, const std::filesystem::path& path, int fd, int pinned,
                  std::string private_name)
      : StagedFileBase(adopt_file(fd, path), path.string()),
        folder_(std::move(destination.folder)),
        name_(std::move(destination.name)),
        path_(path),
        pinned_(pinned),
        private_name_(std::move(private_name)) {
    // Device and inode identify this file for discard(), and are read while `fd` is open.
    struct stat st {};
    if (::fstat(fd, &st) == 0) {
      device_ = st.st_dev;
      inode_ = st.st_ino;
    }
  }
  // end() must run here and not in the base's destructor: it calls discard(), which is virtual and
  // uses the members below.
  ~PosixStagedFile() override { end(); }
  PosixStagedFile(const PosixStagedFile&) = delete;
  PosixStagedFile& operator=(const PosixStagedFile&) = delete;

 private:
  // A taken name is a result, not an error: publish() then discards the file, while after an error
  // the file stays and publish() may be tried again.
  static Result<Published> taken_or(const std::filesystem::path& path, int error) {
    if (error == EEXIST) return Published::NameTaken;
    return sys_error("Cannot save", path, error);
  }

  Result<Published> move_to_name() override { return pinned_.get() >= 0 ? link_unnamed() : move_private(); }

  // Through /proc: linking the descriptor itself (AT_EMPTY_PATH) needs a
  // capability that ordinary users lack.
  Result<Published> link_unnamed() {
    const std::string pinned = "/proc/self/fd/" + std::to_string(pinned_.get());
    // An entry such as /proc/self/fd/7 is itself a symbolic link, so without AT_SYMLINK_FOLLOW the
    // call would try to link that entry instead of the file. A taken name gives EEXIST.
    if (::linkat(AT_FDCWD, pinned.c_str(), folder_.get(), name_.c_str(), AT_SYMLINK_FOLLOW) == 0) return Published::Done;
    return taken_or(path_, errno);
  }

  Result<Published> move_private() {
    const int folder = folder_.get();
    if (::renameat2(folder, private_name_.c_str(), folder, name_.c_str(), RENAME_NOREPLACE) == 0) return Published::Done;
    // These three say that the call or its flag is not supported; other errors, EEXIST among them,
    // are the answer itself.
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return taken_or(path_, errno);
    // No RENAME_NOREPLACE here: a second link replaces nothing either.
    if (::linkat(folder, private_name_.c_str(), folder, name_.c_str(), 0) == 0) {
      (void)::unlinkat(folder, private_name_.c_str(), 0);
      return Published::Done;
    }
    if (errno != EPERM && errno != EOPNOTSUPP && errno != EMLINK) return taken_or(path_, errno);
    // Neither: as close as the file system allows.
    struct stat st {};
    if (::fstatat(folder, name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return Published::NameTaken;
    if (errno != ENOENT) return sys_error("Cannot save", path_, errno);
    if (::renameat(folder, private_name_.c_str(), folder, name_.c_str()) == 0) return Published::Done;
    return sys_error("Cannot save", path_, errno);
  }

  // An unnamed file goes with its last descriptor; a private name only
  // while it still holds this very file.
  void discard() override {
    if (private_name_.empty()) return;
    struct stat st {};
    if (::fstatat(folder_.get(), private_name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return;
    // Another file that took over the private name has other numbers and stays.
    if (st.st_dev != device_ || st.st_ino != inode_) return;
    (void)::unlinkat(folder_.get(), private_name_.c_str(), 0);
  }

  const Fd folder_;
  const std::string name_;
  const std::filesystem::path path_;
  // Keeps the unnamed file in being between close() and publish(), when the writing descriptor is
  // gone; -1 for a file with a private name.
  const Fd pinned_;
  const std::string private_name_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
};

// Errors of an O_TMPFILE open that mean the file system (or kernel) has no unnamed files.
bool no_unnamed_files(int error) { return error == EOPNOTSUPP || error == EISDIR || error == EINVAL; }

}  // namespace

Result<std::unique_ptr<StagedFile>> create_staged_file(const std::filesystem::path& path, std::uint32_t mode,
                                                       const std::string& private_name) {
  auto destination = open_destination(path);
  if (!destination) return destination.error();
  // O_EXCL is left out because with O_TMPFILE it would forbid linking the file later.
  Fd fd(open_at(destination.value().folder.get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, static_cast<mode_t>(mode)));
  if (fd.get() < 0) {
    if (no_unnamed_files(errno)) return create_named_staged_file(path, mode, private_name);
    return sys_error("Cannot create", path, errno);
  }
  // What publish links: the writing descriptor is closed before that.
  const std::string own = "/proc/self/fd/" + std::to_string(fd.get());
  Fd pinned(open_at(AT_FDCWD, own.c_str(), O_PATH | O_CLOEXEC));
  // Without the second descriptor, such as where /proc is not mounted, nothing could be linked
  // after close(), so the private name is used.
  if (pinned.get() < 0) return create_named_staged_file(path, mode, private_name);
  const int writing = fd.release();
  return std::unique_ptr<StagedFile>(std::make_unique<PosixStagedFile>(std::move(destination).value(), path, writing,
                                                                       pinned.release(), std::string()));
}

Result<std::unique_ptr<StagedFile>> create_named_staged_file(const std::filesystem::path& path, std::uint32_t mode,
                                                             const std::string& private_name) {
  if (private_name.empty() || private_name.find('/') != std::string::npos || private_name == "." ||
      private_name == "..") {
    return make_error("The name \"" + private_name + "\" is not a file name.");
  }
  auto destination = open_destination(path);
  if (!destination) return destination.error();
  // O_EXCL makes an existing entry of that name an error, so the file is new and discard() removes
  // nothing of another's.
  const int fd = open_at(destination.value().folder.get(), private_name.c_str(),
                               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return sys_error("Cannot create", path.parent_path() / private_name, errno);
  return std::unique_ptr<StagedFile>(
      std::make_unique<PosixStagedFile>(std::move(destination).value(), path, fd, -1, private_name));
}

}  // namespace qm::os::posix
