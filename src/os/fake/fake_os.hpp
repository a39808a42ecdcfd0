// An OS layer for tests: a clock that only moves when told, deterministic
// random bytes, a fixed process id and folders under a test's own root.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "os/fake/failure_plan.hpp"
#include "os/os.hpp"

namespace qm::os::fake {

class FakeClock final : public os::Clock {
 public:
  // 2023-11-14T22:13:20Z: a fixed wall-clock start.
  static constexpr std::int64_t default_unix_time_ms = 1'700'000'000'000;

  std::int64_t unix_time_ms() override;
  os::MonotonicTime monotonic_now() override;
  // Advances the clock by `duration` at once instead of sleeping; while sleepers
  // are held, waits instead until advance() has moved the clock that far.
  void sleep_for(os::Duration duration) override;
  // Ends when `done()` holds or when the clock is moved to `deadline`, never by
  // the passing of real time (except a bound of 60 s that keeps a test which
  // never moves the clock from hanging: the wait then ends as at its deadline).
  bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& ready, os::MonotonicTime deadline,
                  const std::function<bool()>& done) override;

  // Moves both clocks forward; negative durations are ignored. Wakes every
  // wait_until, taking each one's lock for a moment: call it without holding
  // a lock that a waiter waits with.
  void advance(os::Duration duration);
  // Sets the wall clock alone (a jump of the system time); monotonic time stays.
  void set_unix_time_ms(std::int64_t ms);
  // The sum of all sleep_for calls so far.
  os::Duration total_slept() const;

  // Held: a sleeper waits for the test to advance the clock to its wake time
  // (or for the hold to end, or for a real-time bound of 60 s), so that a
  // thread that sleeps in a loop moves only as far as the test lets it.
  // Ending the hold wakes every sleeper at once.
  void hold_sleepers(bool hold);
  // Sleepers whose wake time still lies ahead.
  std::size_t sleepers() const;
  // Threads inside wait_until.
  std::size_t waiters() const;

 private:
  struct Waiter;
  void wake_waiters();

  mutable std::mutex mutex_;  // leaf lock
  std::condition_variable moved_;
  std::int64_t unix_ms_ = default_unix_time_ms;
  os::MonotonicTime monotonic_{std::chrono::seconds(1000)};
  os::Duration slept_{0};
  bool hold_ = false;
  std::multiset<os::MonotonicTime> wake_times_;
  std::vector<std::shared_ptr<Waiter>> waiters_;
};

// Folders (not created): <root>/roaming/<id>, <root>/local/<id>, <root>/config/<id>;
// the executable is <root>/bin/quillmar. File operations act on the real file
// system and processes are real. Operations that can be made to fail:
// "random_bytes", "roaming_app_data_dir", "local_app_data_dir", "app_config_dir",
// "executable_path", "resource_dir", "create_new_file", "create_staged_file", "read_file",
// "create_directory", "create_directories", "remove_file", "remove_all",
// "rename_replace", "entry_info", "open_directory", "canonical_path",
// "open_program", "start_process", "supports_meeting_capture",
// "signer_thumbprint"; on folders that open_directory opened: "count_entries",
// "create_new_file", "rename_replace", "remove_file", "sync_directory",
// "entry_info", "list", "create_directory", "open_directory" and "remove_tree"
// (the same names as the path forms); and on files that either create_new_file made: "write", "flush"
// and "close" (a failed write writes nothing; a failed close still closes the file),
// and on staged files also "publish".
class FakeOs final : public os::Os {
 public:
  static constexpr std::uint32_t default_process_id = 4242;

  explicit FakeOs(std::filesystem::path root, std::uint64_t seed = 1);

  Result<void> random_bytes(std::span<std::uint8_t> out) override;
  os::Clock& clock() override { return clock_; }
  std::uint32_t process_id() override;
  Result<std::filesystem::path> roaming_app_data_dir(std::string_view identifier) override;
  Result<std::filesystem::path> local_app_data_dir(std::string_view identifier) override;
  Result<std::filesystem::path> app_config_dir(std::string_view identifier) override;
  Result<std::filesystem::path> executable_path() override;
  Result<std::filesystem::path> resource_dir() override;
  Result<std::unique_ptr<os::File>> create_new_file(const std::filesystem::path& path, std::uint32_t mode) override;
  Result<std::unique_ptr<os::StagedFile>> create_staged_file(const std::filesystem::path& path,
                                                             std::uint32_t mode) override;
  Result<std::vector<std::uint8_t>> read_file(const std::filesystem::path& path, std::size_t max_bytes) override;
  Result<void> create_directory(const std::filesystem::path& path, std::uint32_t mode) override;
  Result<void> create_directories(const std::filesystem::path& path, std::uint32_t mode) override;
  Result<void> remove_file(const std::filesystem::path& path) override;
  Result<void> remove_all(const std::filesystem::path& path) override;
  Result<void> rename_replace(const std::filesystem::path& from, const std::filesystem::path& to) override;
  Result<std::optional<os::EntryInfo>> entry_info(const std::filesystem::path& path) override;
  Result<std::filesystem::path> canonical_path(const std::filesystem::path& path) override;
  Result<std::unique_ptr<os::Directory>> open_directory(const std::filesystem::path& path) override;
  // The real open file, unwrapped, so that the real start can run it.
  Result<std::unique_ptr<os::ProgramFile>> open_program(const std::filesystem::path& path) override;
  // As open_program, the same failure ("open_program") included.
  Result<std::unique_ptr<os::ProgramFile>> open_sealed_program(const std::filesystem::path& path,
                                                               std::uint64_t max_bytes) override;
  Result<os::StartedProcess> start_process(const os::ProcessLaunch& launch) override;
  // True unless "supports_meeting_capture" is made to fail.
  bool supports_meeting_capture() override;
  // The check set here, else the real OS layer's own.
  Result<std::optional<std::string>> signer_thumbprint(os::ProgramFile& file) override;

  FakeClock& fake_clock() { return clock_; }
  void fail_next(std::string operation, std::string text) { failures_->fail_next(std::move(operation), std::move(text)); }
  void fail_always(std::string operation, std::string text) { failures_->fail_always(std::move(operation), std::move(text)); }
  void before_next(std::string operation, std::function<void()> action) {
    failures_->before_next(std::move(operation), std::move(action));
  }
  void clear_failures() { failures_->clear_all(); }
  const std::filesystem::path& root() const { return root_; }
  void set_process_id(std::uint32_t pid);
  using SignerCheck = std::function<Result<std::optional<std::string>>(os::ProgramFile& file)>;
  void set_signer_check(SignerCheck check);

 private:
  Result<std::filesystem::path> folder(std::string_view operation, const char* kind, std::string_view identifier);

  const std::filesystem::path root_;
  FakeClock clock_;
  // Shared with the files this OS opened, which may outlive it.
  const std::shared_ptr<FailurePlan> failures_ = std::make_shared<FailurePlan>();
  const std::shared_ptr<os::Os> files_;  // the real file system and processes
  std::mutex mutex_;  // leaf lock: the generator, the pid and the anchor
  std::mt19937_64 random_;
  std::uint32_t pid_ = default_process_id;
  SignerCheck signer_check_;
};

}  // namespace qm::os::fake
