// The OS layer: what the program needs of the operating system, behind one interface.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.hpp"
#include "common/result.hpp"
#include "os/process.hpp"

namespace qm::os {

using Duration = qm::Duration;
using MonotonicTime = qm::MonotonicTime;

// Wall-clock time beside the monotonic time and its waits.
class Clock : public MonotonicClock {
 public:
  virtual std::int64_t unix_time_ms() = 0;
};

// The operating system's own clock (the one make_posix_os's clock() gives), for
// code that only ever runs against the real system, such as a toolkit backend.
Clock& system_clock();

// What is at a path, the last component's link not followed.
enum class EntryKind { RegularFile, Directory, SymbolicLink, Other };
struct EntryInfo {
  EntryKind kind = EntryKind::Other;
  std::uint64_t size = 0;
};

// A file opened for writing by Os::create_new_file. Each step reports its own
// failure, so that a caller can tell a full disk from a failed close.
class File {
 public:
  // Closes the file when close() was not called; errors are then ignored.
  virtual ~File() = default;
  // Writes all of `bytes`.
  virtual Result<void> write(std::span<const std::uint8_t> bytes) = 0;
  // Makes the written data durable on the disk.
  virtual Result<void> flush() = 0;
  // Closes the file; write and flush fail afterwards.
  virtual Result<void> close() = 0;
};

// A new file written in the folder where it is to be saved, under no name or
// a private one, so that nothing the copy does touches what has, or comes to
// have, the chosen name meanwhile. Only publish() gives it that name, and
// publish replaces nothing. Destroyed unpublished, the file goes, and nothing
// else with it.
class StagedFile : public File {
 public:
  enum class Published { Done, NameTaken };
  // After close(): gives the file its chosen name. NameTaken when anything
  // has that name by now: that stays as it is, and this file goes.
  virtual Result<Published> publish() = 0;
};

// A folder opened for work on the entries inside it, each named by one path
// component (no separator, not "." or ".."). Every operation acts on the
// folder that was opened, whatever its path names later.
class Directory {
 public:
  virtual ~Directory() = default;
  // Counts the entries ("." and ".." aside), stopping once `stop_at` are counted.
  virtual Result<std::uint64_t> count_entries(std::uint64_t stop_at) = 0;
  // As Os::create_new_file, inside this folder.
  virtual Result<std::unique_ptr<File>> create_new_file(const std::string& name, std::uint32_t mode) = 0;
  // Renames `from` to `to` in one step, replacing a file at `to`.
  virtual Result<void> rename_replace(const std::string& from, const std::string& to) = 0;
  // Removes one file; a link or a folder there is left as it is.
  virtual Result<void> remove_file(const std::string& name) = 0;
  // Makes the folder's own changes (entries made, renamed, removed) durable on the disk.
  virtual Result<void> sync() = 0;

  // The entry itself (a link is reported, not followed); nullopt when nothing has that name.
  virtual Result<std::optional<EntryInfo>> entry_info(const std::string& name) = 0;
  // The names of the entries ("." and ".." aside), in no particular order.
  virtual Result<std::vector<std::string>> list() = 0;
  // Creates one folder; fails when anything of that name exists.
  virtual Result<void> create_directory(const std::string& name, std::uint32_t mode) = 0;
  // Opens the folder `name` inside this one; fails when it is a link (never followed) or not a folder.
  virtual Result<std::unique_ptr<Directory>> open_directory(const std::string& name) = 0;
  // Removes `name` and, when it is a folder, everything in it, each entry
  // relative to its own open folder. A link met anywhere, `name` included, is
  // never followed nor removed: it stays, so do the folders that hold it, and
  // the error names it. Everything else that can go goes. Nothing of that
  // name is no failure.
  virtual Result<void> remove_tree(const std::string& name) = 0;
};

// A program's file opened once, a link in its last component refused. What is
// checked, verified and started is this open file, whatever its path names
// later; on Windows no one can write, replace or delete it while it is open.
// Opened by Os::open_sealed_program, its content is pinned too.
class ProgramFile {
 public:
  virtual ~ProgramFile() = default;
  // The path it was opened by.
  virtual const std::filesystem::path& path() const = 0;
  // Where the open file lies, as the system names it from the open file
  // (links resolved; on Windows the extended-length form).
  virtual Result<std::filesystem::path> location() = 0;
  // What the open file is (a regular file, a folder, ...).
  virtual Result<EntryInfo> info() = 0;
  // Reads up to out.size() bytes at `offset`; 0 at the end.
  virtual Result<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> out) = 0;
};

class Os {
 public:
  virtual ~Os() = default;

  virtual Result<void> random_bytes(std::span<std::uint8_t> out) = 0;
  virtual Clock& clock() = 0;
  virtual std::uint32_t process_id() = 0;

  // Per-user folders, each already joined with the application identifier.
  virtual Result<std::filesystem::path> roaming_app_data_dir(std::string_view identifier) = 0;
  virtual Result<std::filesystem::path> local_app_data_dir(std::string_view identifier) = 0;
  // Where framework services keep their own files (the window state).
  virtual Result<std::filesystem::path> app_config_dir(std::string_view identifier) = 0;

  virtual Result<std::filesystem::path> executable_path() = 0;
  // The folder holding the running executable.
  virtual Result<std::filesystem::path> resource_dir() = 0;

  // Files. `mode` is the permission set of a new entry, further limited by the
  // process's umask (owner-only modes stay as they are). Nothing here follows
  // a symbolic link in the last component of a path.
  //
  // Creates `path` as a new file open for writing; fails when anything of that
  // name exists, a dangling link included, so an existing file is never replaced.
  virtual Result<std::unique_ptr<File>> create_new_file(const std::filesystem::path& path, std::uint32_t mode) = 0;
  // Starts a file that appears at `path` whole or not at all (see StagedFile);
  // fails when anything has that name already, a dangling link included.
  virtual Result<std::unique_ptr<StagedFile>> create_staged_file(const std::filesystem::path& path,
                                                                 std::uint32_t mode) = 0;
  // The whole content of a regular file; an error when it is larger than
  // `max_bytes`, and at once, without waiting on it, when anything else is
  // there (a FIFO no one writes to, a socket, a device, a folder).
  virtual Result<std::vector<std::uint8_t>> read_file(const std::filesystem::path& path, std::size_t max_bytes) = 0;
  // Creates one folder; fails when anything of that name exists.
  virtual Result<void> create_directory(const std::filesystem::path& path, std::uint32_t mode) = 0;
  // Creates the folder and its missing parents (each with `mode`); existing folders are fine.
  virtual Result<void> create_directories(const std::filesystem::path& path, std::uint32_t mode) = 0;
  // Removes one file (or empty folder).
  virtual Result<void> remove_file(const std::filesystem::path& path) = 0;
  // Removes a folder with everything in it, as Directory::remove_tree does
  // inside the folder that holds it.
  virtual Result<void> remove_all(const std::filesystem::path& path) = 0;
  // Renames `from` to `to` in one step, replacing a file at `to`.
  virtual Result<void> rename_replace(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
  // The entry at `path` itself (a link is reported, not followed); nullopt when
  // nothing has that name.
  virtual Result<std::optional<EntryInfo>> entry_info(const std::filesystem::path& path) = 0;
  // Opens the folder at `path`; fails when it is a link (never followed) or not a folder.
  virtual Result<std::unique_ptr<Directory>> open_directory(const std::filesystem::path& path) = 0;

  // The absolute path with every link resolved, as the system canonicalizes it;
  // an error when something on the way does not exist.
  virtual Result<std::filesystem::path> canonical_path(const std::filesystem::path& path) = 0;

  // Opens a program's file for checking (see ProgramFile); fails when the last
  // component is a link or, as read_file does, when it is no regular file, and
  // on Windows when someone else has it open for writing or deleting.
  virtual Result<std::unique_ptr<ProgramFile>> open_program(const std::filesystem::path& path) = 0;
  // As open_program, for a program that is checked and then started: what is
  // read and started is the content as it was at the open, whatever is written
  // to the file later. On Linux a sealed anonymous copy of it, which the open
  // takes whole (a program larger than `max_bytes` fails); on Windows the open
  // file itself, which no one can write while it is open.
  virtual Result<std::unique_ptr<ProgramFile>> open_sealed_program(const std::filesystem::path& path,
                                                                   std::uint64_t max_bytes) = 0;

  // Starts a child process (see os/process.hpp).
  virtual Result<StartedProcess> start_process(const ProcessLaunch& launch) = 0;

  // Whether this version of the system can record meetings (Windows needs 10
  // version 1809, build 17763, or later). Every supported Linux can.
  virtual bool supports_meeting_capture() = 0;
  // The thumbprint of the certificate that signed `file`, as the system's
  // signature verifier gives it (40 hexadecimal digits); nullopt when the file
  // carries no valid signature; an error when the verifier cannot run. On Linux
  // a signature is a detached CMS signature in `<file's path>.sig`, checked against the
  // trust anchor built into the program, and the thumbprint is the SHA-1 of the
  // signer certificate. The file's content is read from the open file.
  virtual Result<std::optional<std::string>> signer_thumbprint(ProgramFile& file) = 0;
};

std::shared_ptr<Os> make_posix_os();
// The Windows form, built only for Windows.
std::shared_ptr<Os> make_win32_os();

}  // namespace qm::os
