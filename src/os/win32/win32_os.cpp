// The OS layer on Windows.
#include <windows.h>

#include <bcrypt.h>
#include <winternl.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "os/os.hpp"
#include "os/staging_name.hpp"
#include "os/win32/win32_files.hpp"
#include "os/win32/win32_process.hpp"
#include "os/win32/win32_signature.hpp"
#include "os/win32/win32_staged_file.hpp"
#include "os/win32/win32_text.hpp"
#include "os/win32/win32_version.hpp"

namespace qm::os {
namespace {

// Answers the program's requests for time, random bytes, folders, files and child processes with
// Win32 calls. The clock turns system counters into Unix milliseconds and monotonic time, and one
// shared instance serves every caller of system_clock(). The Os object holds no data: it does the
// folder, path and random work through helpers here and hands file, process and signature work to
// functions in the win32 namespace. Failures come back as error results for the caller to pass on.
class Win32Clock final : public Clock {
 public:
  std::int64_t unix_time_ms() override {
    FILETIME now{};
    GetSystemTimePreciseAsFileTime(&now);
    const std::uint64_t ticks = (std::uint64_t{now.dwHighDateTime} << 32) | now.dwLowDateTime;  // 100 ns since 1601
    // The span from 1601 to 1970 in the same 100 ns ticks: 11,644,473,600 seconds.
    constexpr std::uint64_t unix_epoch = 116444736000000000ULL;
    // 10,000 ticks make a millisecond, and the remainder is dropped: 25,000 ticks after the Unix
    // epoch give 2.
    return static_cast<std::int64_t>((ticks - unix_epoch) / 10000);
  }

  MonotonicTime monotonic_now() override {
    // The frequency is fixed while the system runs, so it is asked for once.
    static const LONGLONG frequency = [] {
      LARGE_INTEGER f{};
      QueryPerformanceFrequency(&f);
      return f.QuadPart;
    }();
    LARGE_INTEGER counter{};
    QueryPerformanceCounter(&counter);
    // Whole seconds are split off first because counter * 1,000,000,000 would overflow 64 bits
    // after about 15 minutes at 10 MHz. At that rate a counter of 25,000,003 gives 2 seconds and a
    // rest of 5,000,003, which becomes 500,000,300 ns.
    const LONGLONG seconds = counter.QuadPart / frequency;
    const LONGLONG rest = counter.QuadPart % frequency;
    return MonotonicTime(std::chrono::seconds(seconds) + std::chrono::nanoseconds(rest * 1'000'000'000 / frequency));
  }

  void sleep_for(Duration duration) override {
    if (duration > Duration::zero()) std::this_thread::sleep_for(duration);
  }

  // The caller holds `lock`; it is released only inside wait_for, so `done` runs under it. The
  // deadline must be on monotonic_now's scale.
  bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& ready, MonotonicTime deadline,
                  const std::function<bool()>& done) override {
    for (;;) {
      // Tested before the deadline, so a condition that comes true just as time runs out still
      // counts. The loop also absorbs spurious wakeups and the ends of partial waits: 60 hours are
      // waited as 24, 24 and 12.
      if (done()) return true;
      const MonotonicTime now = monotonic_now();
      if (now >= deadline) return false;
      // The standard library's waits overflow on very long durations.
      ready.wait_for(lock, std::min<Duration>(deadline - now, std::chrono::hours(24)));
    }
  }
};

// The system's preferred generator, found at run time: ProcessPrng on
// Windows 10 and later, BCryptGenRandom where it is missing.
Result<void> fill_random(std::span<std::uint8_t> out) {
  using Prng = BOOL(WINAPI*)(PBYTE, SIZE_T);
  // Looked up once, in the system directory only. The module is never freed, so the pointer stays
  // valid; it is null when the library or the export is missing.
  static const Prng process_prng = [] {
    HMODULE module = LoadLibraryExW(L"bcryptprimitives.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    return module ? reinterpret_cast<Prng>(reinterpret_cast<void*>(GetProcAddress(module, "ProcessPrng"))) : nullptr;
  }();
  if (out.empty()) return {};
  if (process_prng) {
    if (!process_prng(out.data(), out.size())) return make_error("The random source failed.");
    return {};
  }
  while (!out.empty()) {
    // BCryptGenRandom takes a 32-bit length, so a larger span is filled in pieces of at most 1
    // GiB: 2.5 GiB takes three calls.
    const ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(out.size(), 1u << 30));
    const NTSTATUS status = BCryptGenRandom(nullptr, out.data(), chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    // Negative NTSTATUS values are failures; the code is translated because error_text is given
    // Win32 codes elsewhere too.
    if (status < 0) {
      return make_error("The random source failed: " + win32::error_text(RtlNtStatusToDosError(status)) + ".");
    }
    out = out.subspan(chunk);
  }
  return {};
}

// Only builds the path: the identifier's folder is not created here.
Result<std::filesystem::path> known_folder(const KNOWNFOLDERID& id, std::string_view identifier) {
  if (identifier.empty()) return make_error("The application identifier is empty.");
  wchar_t* folder = nullptr;
  const HRESULT rc = SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &folder);
  std::filesystem::path path;
  if (SUCCEEDED(rc) && folder) path = folder;
  // Freed on failure as well, as the shell requires, and only after `path` has taken its copy.
  CoTaskMemFree(folder);
  if (path.empty() || !path.is_absolute()) return make_error("The user's application data folder is unknown.");
  return path / win32::wide(identifier);
}

class Win32Os final : public Os {
 public:
  Result<void> random_bytes(std::span<std::uint8_t> out) override { return fill_random(out); }

  Clock& clock() override { return system_clock(); }

  std::uint32_t process_id() override { return GetCurrentProcessId(); }

  Result<std::filesystem::path> roaming_app_data_dir(std::string_view identifier) override {
    return known_folder(FOLDERID_RoamingAppData, identifier);
  }
  Result<std::filesystem::path> local_app_data_dir(std::string_view identifier) override {
    return known_folder(FOLDERID_LocalAppData, identifier);
  }
  // The framework services keep their files in the roaming folder, as Windows programs do.
  Result<std::filesystem::path> app_config_dir(std::string_view identifier) override {
    return known_folder(FOLDERID_RoamingAppData, identifier);
  }

  Result<std::filesystem::path> executable_path() override {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
      const DWORD got = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
      if (got == 0) return make_error("The program's own path is unknown.");
      // A result that fills the buffer means the path was cut off, since a complete one leaves
      // room for the terminator. The size then doubles from 260, and the last try is made with
      // 33,280 characters.
      if (got < buffer.size()) return std::filesystem::path(std::wstring(buffer.data(), got));
      if (buffer.size() >= 32768) return make_error("The program's own path is unknown.");
      buffer.resize(buffer.size() * 2);
    }
  }

  Result<std::filesystem::path> resource_dir() override {
    auto exe = executable_path();
    if (!exe) return exe.error();
    return exe.value().parent_path();
  }

  Result<std::unique_ptr<File>> create_new_file(const std::filesystem::path& path, std::uint32_t mode) override {
    return win32::create_new_file(path, mode);
  }
  Result<std::unique_ptr<StagedFile>> create_staged_file(const std::filesystem::path& path,
                                                         std::uint32_t mode) override {
    // The name is drawn through this same object, and a failure returns before any file is
    // created.
    auto name = staging_name(*this);
    if (!name) return name.error();
    return win32::create_staged_file(path, mode, name.value());
  }
  Result<std::vector<std::uint8_t>> read_file(const std::filesystem::path& path, std::size_t max_bytes) override {
    return win32::read_file(path, max_bytes);
  }
  Result<void> create_directory(const std::filesystem::path& path, std::uint32_t mode) override {
    return win32::create_directory(path, mode);
  }
  Result<void> create_directories(const std::filesystem::path& path, std::uint32_t mode) override {
    return win32::create_directories(path, mode);
  }
  Result<void> remove_file(const std::filesystem::path& path) override { return win32::remove_file(path); }
  Result<void> remove_all(const std::filesystem::path& path) override { return win32::remove_all(path); }
  Result<void> rename_replace(const std::filesystem::path& from, const std::filesystem::path& to) override {
    return win32::rename_replace(from, to);
  }
  Result<std::optional<EntryInfo>> entry_info(const std::filesystem::path& path) override {
    return win32::entry_info(path);
  }
  Result<std::filesystem::path> canonical_path(const std::filesystem::path& path) override {
    return win32::canonical_path(path);
  }
  Result<std::unique_ptr<Directory>> open_directory(const std::filesystem::path& path) override {
    return win32::open_directory(path);
  }
  Result<std::unique_ptr<ProgramFile>> open_program(const std::filesystem::path& path) override {
    return win32::open_program(path);
  }
  // The open handle denies writing until it is closed: what was read is what starts.
  Result<std::unique_ptr<ProgramFile>> open_sealed_program(const std::filesystem::path& path,
                                                           std::uint64_t) override {
    // The number passed in is ignored, so this opens exactly as open_program does.
    return win32::open_program(path);
  }
  Result<StartedProcess> start_process(const ProcessLaunch& launch) override { return win32::start_process(launch); }
  bool supports_meeting_capture() override {
    const auto version = win32::windows_version();
    // A version that cannot be determined counts as no support.
    return version && win32::records_meetings(*version);
  }
  // Read by its final path while the open file, which nobody can write or
  // replace meanwhile, is held.
  Result<std::optional<std::string>> signer_thumbprint(ProgramFile& file) override {
    auto location = file.location();
    if (!location) return location.error();
    return win32::authenticode_thumbprint(location.value());
  }
};

}  // namespace

Clock& system_clock() {
  // Built on the first call, which the language makes safe across threads, and shared by every Os
  // object.
  static Win32Clock clock;
  return clock;
}

std::shared_ptr<Os> make_win32_os() { return std::make_shared<Win32Os>(); }

}  // namespace qm::os
