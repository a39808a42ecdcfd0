// The OS layer on Linux.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <pwd.h>
#include <sys/random.h>
#include <unistd.h>

#include "os/os.hpp"
#include "os/posix/posix_files.hpp"
#include "os/posix/posix_process.hpp"
#include "os/posix/posix_signature.hpp"
#include "os/posix/posix_staged_file.hpp"
#include "os/staging_name.hpp"

namespace qm::os {
namespace {

// Wall time comes from CLOCK_REALTIME, which can jump when the system time is set; deadlines and
// waits use CLOCK_MONOTONIC, which does not go backwards. The class has no fields, so one instance
// can serve every thread.
class PosixClock final : public Clock {
 public:
  std::int64_t unix_time_ms() override {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    // The cast comes before the multiplication so that it is done in 64 bits. Nanoseconds are cut,
    // not rounded: 5 s and 1,999,999 ns give 5001.
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
  }

  MonotonicTime monotonic_now() override {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return MonotonicTime(std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec));
  }

  void sleep_for(Duration duration) override {
    if (duration > Duration::zero()) std::this_thread::sleep_for(duration);
  }

  // The caller must hold `lock`; `done` runs with it held, and it is released only during the
  // wait. Testing `done` before the deadline means a condition met just in time still returns
  // true. A deadline 30 hours away takes a wait of up to 24 hours, then one of 6; early wakeups
  // just go round again.
  bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& ready, MonotonicTime deadline,
                  const std::function<bool()>& done) override {
    for (;;) {
      if (done()) return true;
      const MonotonicTime now = monotonic_now();
      if (now >= deadline) return false;
      // The standard library's waits overflow on very long durations.
      ready.wait_for(lock, std::min<Duration>(deadline - now, std::chrono::hours(24)));
    }
  }
};

// The environment variable as an absolute path; unset, empty and relative
// values are ignored (a relative XDG value is invalid).
std::filesystem::path absolute_env(const char* name) {
  const char* value = std::getenv(name);
  // An empty value has NUL as its first character, so this one test rejects it along with relative
  // paths.
  if (value == nullptr || value[0] != '/') return {};
  return std::filesystem::path(value);
}

// HOME wins when it is absolute; otherwise the password database is asked for the real user's
// entry.
Result<std::filesystem::path> home_dir() {
  if (auto home = absolute_env("HOME"); !home.empty()) return home;
  // sysconf gives -1 when the system names no size, and 16384 bytes are used then. Either way it
  // is only a first try.
  long size_hint = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size_hint > 0 ? static_cast<std::size_t>(size_hint) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  int rc = 0;
  // ERANGE means the entry did not fit. From 16384 the buffer doubles up to 1048576 bytes; if that
  // is still too small, the loop stops with rc at ERANGE and the check below reports the error.
  while ((rc = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
         buffer.size() < (1u << 20)) {
    buffer.resize(buffer.size() * 2);
  }
  // A user without an entry gives rc 0 and a null `found`, so rc alone does not prove success.
  if (rc != 0 || found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] != '/') {
    return make_error("The home folder is unknown.");
  }
  // pw_dir points into `buffer`, so the path has to copy the text before the buffer goes.
  return std::filesystem::path(found->pw_dir);
}

// With XDG_CONFIG_HOME unset, HOME=/home/u and the identifier "app", the result is
// /home/u/.config/app. The folder is only named here, not created.
Result<std::filesystem::path> xdg_dir(const char* variable, const char* default_under_home,
                                      std::string_view identifier) {
  if (identifier.empty()) return make_error("The application identifier is empty.");
  std::filesystem::path base = absolute_env(variable);
  if (base.empty()) {
    auto home = home_dir();
    if (!home) return home.error();
    base = home.value() / default_under_home;
  }
  return base / std::filesystem::path(identifier);
}

}  // namespace

// Built on the first call, which C++ makes safe across threads; later calls return the same
// object.
Clock& system_clock() {
  static PosixClock clock;
  return clock;
}

namespace {

// Holds no state: file, process and signature work goes to the posix functions, while random
// bytes, folder lookup and the clock are handled here.
class PosixOs final : public Os {
 public:
  Result<void> random_bytes(std::span<std::uint8_t> out) override {
    std::size_t filled = 0;
    while (filled < out.size()) {
      // getrandom may return fewer bytes than asked: if 600 of 1000 arrive, the next call asks for
      // 400 at offset 600. After an error, `out` may be partly filled.
      ssize_t got = getrandom(out.data() + filled, out.size() - filled, 0);
      if (got < 0) {
        if (errno == EINTR) continue;
        return make_error(std::string("The random source failed: ") + std::strerror(errno) + ".");
      }
      filled += static_cast<std::size_t>(got);
    }
    return {};
  }

  Clock& clock() override { return system_clock(); }

  std::uint32_t process_id() override { return static_cast<std::uint32_t>(getpid()); }

  Result<std::filesystem::path> roaming_app_data_dir(std::string_view identifier) override {
    return xdg_dir("XDG_DATA_HOME", ".local/share", identifier);
  }

  // Linux has no separate machine-local folder: the same as the roaming one.
  Result<std::filesystem::path> local_app_data_dir(std::string_view identifier) override {
    // Since both folders are one, the same file name under each means the same file.
    return xdg_dir("XDG_DATA_HOME", ".local/share", identifier);
  }

  Result<std::filesystem::path> app_config_dir(std::string_view identifier) override {
    return xdg_dir("XDG_CONFIG_HOME", ".config", identifier);
  }

  Result<std::filesystem::path> executable_path() override {
    std::error_code ec;
    // The link names the running executable whatever argv[0] or the working folder is; passing
    // `ec` turns a failure into an error instead of an exception.
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || path.empty()) return make_error("The program's own path is unknown.");
    return path;
  }

  Result<std::filesystem::path> resource_dir() override {
    auto exe = executable_path();
    if (!exe) return exe.error();
    return exe.value().parent_path();
  }

  Result<std::unique_ptr<File>> create_new_file(const std::filesystem::path& path, std::uint32_t mode) override {
    return posix::create_new_file(path, mode);
  }
  Result<std::unique_ptr<StagedFile>> create_staged_file(const std::filesystem::path& path,
                                                         std::uint32_t mode) override {
    // The name is obtained first, so a failure here returns before anything is created.
    auto name = staging_name(*this);
    if (!name) return name.error();
    return posix::create_staged_file(path, mode, name.value());
  }
  Result<std::vector<std::uint8_t>> read_file(const std::filesystem::path& path, std::size_t max_bytes) override {
    return posix::read_file(path, max_bytes);
  }
  Result<void> create_directory(const std::filesystem::path& path, std::uint32_t mode) override {
    return posix::create_directory(path, mode);
  }
  Result<void> create_directories(const std::filesystem::path& path, std::uint32_t mode) override {
    return posix::create_directories(path, mode);
  }
  Result<void> remove_file(const std::filesystem::path& path) override { return posix::remove_file(path); }
  Result<void> remove_all(const std::filesystem::path& path) override { return posix::remove_all(path); }
  Result<void> rename_replace(const std::filesystem::path& from, const std::filesystem::path& to) override {
    return posix::rename_replace(from, to);
  }
  Result<std::optional<EntryInfo>> entry_info(const std::filesystem::path& path) override {
    return posix::entry_info(path);
  }
  Result<std::filesystem::path> canonical_path(const std::filesystem::path& path) override {
    return posix::canonical_path(path);
  }
  Result<std::unique_ptr<Directory>> open_directory(const std::filesystem::path& path) override {
    return posix::open_directory(path);
  }
  Result<std::unique_ptr<ProgramFile>> open_program(const std::filesystem::path& path) override {
    return posix::open_program(path);
  }
  Result<std::unique_ptr<ProgramFile>> open_sealed_program(const std::filesystem::path& path,
                                                           std::uint64_t max_bytes) override {
    return posix::open_sealed_program(path, max_bytes);
  }
  Result<StartedProcess> start_process(const ProcessLaunch& launch) override { return posix::start_process(launch); }
  bool supports_meeting_capture() override { return true; }
  Result<std::optional<std::string>> signer_thumbprint(ProgramFile& file) override {
    // An error means the verifier itself could not work. An empty optional means no readable
    // signature, a failed check or not exactly one signer; otherwise the result is the signer
    // certificate's SHA-1 as 40 upper-case hex digits.
    return posix::detached_signer_thumbprint(file, posix::built_in_trust_anchor());
  }
};

}  // namespace

std::shared_ptr<Os> make_posix_os() { return std::make_shared<PosixOs>(); }

}  // namespace qm::os
