/*
 * Passes file and process work on to the real OS layer and asks a shared failure plan whether a
 * call should fail. Folders and files opened for writing come back in wrappers holding the same
 * plan, so planned failures reach nested folders too. Time is moved by hand: held sleepers wait on
 * the clock's own condition, while wait_until waits on its caller's lock and condition and
 * registers to be woken when the time moves. The clock's mutex is released before wake_waiters
 * takes a caller's lock.
 */
#include "os/fake/fake_os.hpp"

#include <algorithm>
#include <iterator>


namespace qm::os::fake {

std::int64_t FakeClock::unix_time_ms() {
  std::lock_guard lock(mutex_);
  return unix_ms_;
}

os::MonotonicTime FakeClock::monotonic_now() {
  std::lock_guard lock(mutex_);
  return monotonic_;
}

void FakeClock::sleep_for(os::Duration duration) {
  if (duration <= os::Duration::zero()) return;
  std::unique_lock lock(mutex_);
  // Counted before the hold is looked at, so a held sleep adds its whole length even when the hold
  // ends early.
  slept_ += duration;
  if (!hold_) {
    monotonic_ += duration;
    unix_ms_ += std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
    // wake_waiters locks mutex_ again, and one thread cannot take a std::mutex twice, so it has to
    // be free here.
    lock.unlock();
    wake_waiters();
    return;
  }
  const os::MonotonicTime wake = monotonic_ + duration;
  // Two sleepers may share a wake time, hence the multiset; erasing by iterator removes this
  // thread's entry alone, where erasing by value would remove both.
  auto entry = wake_times_.insert(wake);
  // A sleeper let go by the end of the hold or by the real-time bound returns without the clock
  // having been moved for it.
  moved_.wait_for(lock, std::chrono::seconds(60), [&] { return !hold_ || monotonic_ >= wake; });
  wake_times_.erase(entry);
}

// One thread inside wait_until, with the lock and condition it waits on.
struct FakeClock::Waiter {
  // Raw pointers to what the caller of wait_until owns, to be used only while `waiting` is true.
  // The record itself is shared, so a waker with a copy of the list can still read `waiting` after
  // wait_until has returned.
  std::mutex* lock;
  std::condition_variable* ready;
  std::mutex guard;  // held while wake_waiters uses `lock` and `ready`
  bool waiting = true;
};

// `lock` must be held on entry and is held again on return; done() runs only under it. False means
// the deadline or the real-time bound ended the wait with done() still not holding.
bool FakeClock::wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& ready,
                           os::MonotonicTime deadline, const std::function<bool()>& done) {
  auto waiter = std::make_shared<Waiter>();
  waiter->lock = lock.mutex();
  waiter->ready = &ready;
  {
    std::lock_guard own(mutex_);
    waiters_.push_back(waiter);
  }
  // Fixed once for the whole wait, so wake-ups that change nothing do not extend it.
  const auto real_bound = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // The caller's lock is held from each look at the time until the wait
  // releases it, and wake_waiters takes that lock after moving the time, so a
  // move is either seen here or wakes the wait.
  while (!done() && monotonic_now() < deadline) {
    if (ready.wait_until(lock, real_bound) == std::cv_status::timeout) break;
  }
  // wake_waiters holds `guard` while it takes the caller's lock; taking `guard`
  // with that lock released keeps the two in one order.
  lock.unlock();
  {
    std::lock_guard guard(waiter->guard);
    waiter->waiting = false;
  }
  {
    std::lock_guard own(mutex_);
    waiters_.erase(std::find(waiters_.begin(), waiters_.end(), waiter));
  }
  lock.lock();
  // Asked afresh, since the caller's lock was free for a moment and the state may have changed.
  return done();
}

// Works on a copy of the list with mutex_ free: a waiter takes mutex_ in monotonic_now while
// holding its own lock, so taking that lock under mutex_ here could deadlock. The time has to be
// moved before this is called, or the woken threads would see the old one and wait on.
void FakeClock::wake_waiters() {
  std::vector<std::shared_ptr<Waiter>> waiting;
  {
    std::lock_guard own(mutex_);
    waiting = waiters_;
  }
  for (const auto& waiter : waiting) {
    std::lock_guard guard(waiter->guard);
    // Its lock and condition may be gone once the wait is over.
    if (!waiter->waiting) continue;
    // A waiter that has looked at the old time holds its lock until it waits.
    { std::lock_guard between(*waiter->lock); }
    waiter->ready->notify_all();
  }
}

void FakeClock::advance(os::Duration duration) {
  if (duration <= os::Duration::zero()) return;
  {
    std::lock_guard lock(mutex_);
    monotonic_ += duration;
    unix_ms_ += std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
  }
  moved_.notify_all();
  wake_waiters();
}

std::size_t FakeClock::waiters() const {
  std::lock_guard lock(mutex_);
  return waiters_.size();
}

void FakeClock::hold_sleepers(bool hold) {
  {
    std::lock_guard lock(mutex_);
    hold_ = hold;
  }
  moved_.notify_all();
}

std::size_t FakeClock::sleepers() const {
  std::lock_guard lock(mutex_);
  // Counts by time, because a woken sleeper's entry stays until its thread runs. With wake times
  // 1005 s and 1010 s and the clock at 1005 s, upper_bound skips the first and the result is 1.
  return static_cast<std::size_t>(std::distance(wake_times_.upper_bound(monotonic_), wake_times_.end()));
}

// Wakes no one, since both kinds of wait compare monotonic time alone.
void FakeClock::set_unix_time_ms(std::int64_t ms) {
  std::lock_guard lock(mutex_);
  unix_ms_ = ms;
}

os::Duration FakeClock::total_slept() const {
  std::lock_guard lock(mutex_);
  return slept_;
}

namespace {

// A real file (a File or a StagedFile) whose steps can be made to fail.
template <class Real>
class FakeSteps : public Real {
 public:
  FakeSteps(std::unique_ptr<Real> real, std::shared_ptr<FailurePlan> failures)
      : real_(std::move(real)), failures_(std::move(failures)) {}

  Result<void> write(std::span<const std::uint8_t> bytes) override {
    if (auto failure = failures_->take("write")) return *failure;
    return real_->write(bytes);
  }
  Result<void> flush() override {
    if (auto failure = failures_->take("flush")) return *failure;
    return real_->flush();
  }
  Result<void> close() override {
    // The real file is closed first, so a planned failure does not keep it open. That failure then
    // takes the place of whatever the real close gave, an error included.
    auto closed = real_->close();
    if (auto failure = failures_->take("close")) return *failure;
    return closed;
  }

 protected:
  const std::unique_ptr<Real> real_;
  const std::shared_ptr<FailurePlan> failures_;
};

using FakeFile = FakeSteps<os::File>;

class FakeStagedFile final : public FakeSteps<os::StagedFile> {
 public:
  using FakeSteps::FakeSteps;
  // A planned failure leaves the real staged file unpublished, so by StagedFile's rule it goes on
  // destruction unless a later publish succeeds.
  Result<Published> publish() override {
    if (auto failure = failures_->take("publish")) return *failure;
    return real_->publish();
  }
};

// A real folder whose operations can be made to fail.
class FakeDirectory final : public os::Directory {
 public:
  // Plan and operation names are shared with the path forms of FakeOs, so one fail_next of
  // "remove_file" goes to whichever call comes first, by path or through a folder.
  FakeDirectory(std::unique_ptr<os::Directory> real, std::shared_ptr<FailurePlan> failures)
      : real_(std::move(real)), failures_(std::move(failures)) {}

  Result<std::uint64_t> count_entries(std::uint64_t stop_at) override {
    if (auto failure = failures_->take("count_entries")) return *failure;
    return real_->count_entries(stop_at);
  }
  Result<std::unique_ptr<os::File>> create_new_file(const std::string& name, std::uint32_t mode) override {
    if (auto failure = failures_->take("create_new_file")) return *failure;
    auto real = real_->create_new_file(name, mode);
    if (!real) return real.error();
    // Wrapped with the same plan, so that a later write, flush or close on this file can be made
    // to fail as well.
    return std::unique_ptr<os::File>(std::make_unique<FakeFile>(std::move(real).value(), failures_));
  }
  Result<void> rename_replace(const std::string& from, const std::string& to) override {
    if (auto failure = failures_->take("rename_replace")) return *failure;
    return real_->rename_replace(from, to);
  }
  Result<void> remove_file(const std::string& name) override {
    if (auto failure = failures_->take("remove_file")) return *failure;
    return real_->remove_file(name);
  }
  Result<void> sync() override {
    // Planned as "sync_directory", unlike the other operations here, which go by their method's
    // own name.
    if (auto failure = failures_->take("sync_directory")) return *failure;
    return real_->sync();
  }
  Result<std::optional<os::EntryInfo>> entry_info(const std::string& name) override {
    if (auto failure = failures_->take("entry_info")) return *failure;
    return real_->entry_info(name);
  }
  Result<std::vector<std::string>> list() override {
    if (auto failure = failures_->take("list")) return *failure;
    return real_->list();
  }
  Result<void> create_directory(const std::string& name, std::uint32_t mode) override {
    if (auto failure = failures_->take("create_directory")) return *failure;
    return real_->create_directory(name, mode);
  }
  Result<std::unique_ptr<os::Directory>> open_directory(const std::string& name) override {
    if (auto failure = failures_->take("open_directory")) return *failure;
    auto real = real_->open_directory(name);
    if (!real) return real.error();
    return std::unique_ptr<os::Directory>(std::make_unique<FakeDirectory>(std::move(real).value(), failures_));
  }
  Result<void> remove_tree(const std::string& name) override {
    if (auto failure = failures_->take("remove_tree")) return *failure;
    return real_->remove_tree(name);
  }

 private:
  const std::unique_ptr<os::Directory> real_;
  const std::shared_ptr<FailurePlan> failures_;
};

}  // namespace

// The seed fixes the sequence behind random_bytes, so two instances with one seed give the same
// bytes for the same calls.
FakeOs::FakeOs(std::filesystem::path root, std::uint64_t seed)
    : root_(std::move(root)), files_(os::make_posix_os()), random_(seed) {}

Result<std::unique_ptr<os::File>> FakeOs::create_new_file(const std::filesystem::path& path, std::uint32_t mode) {
  if (auto failure = failures_->take("create_new_file")) return *failure;
  auto real = files_->create_new_file(path, mode);
  if (!real) return real.error();
  return std::unique_ptr<os::File>(std::make_unique<FakeFile>(std::move(real).value(), failures_));
}

Result<std::unique_ptr<os::StagedFile>> FakeOs::create_staged_file(const std::filesystem::path& path,
                                                                  std::uint32_t mode) {
  if (auto failure = failures_->take("create_staged_file")) return *failure;
  auto real = files_->create_staged_file(path, mode);
  if (!real) return real.error();
  return std::unique_ptr<os::StagedFile>(std::make_unique<FakeStagedFile>(std::move(real).value(), failures_));
}

Result<std::vector<std::uint8_t>> FakeOs::read_file(const std::filesystem::path& path, std::size_t max_bytes) {
  if (auto failure = failures_->take("read_file")) return *failure;
  return files_->read_file(path, max_bytes);
}

Result<void> FakeOs::create_directory(const std::filesystem::path& path, std::uint32_t mode) {
  if (auto failure = failures_->take("create_directory")) return *failure;
  return files_->create_directory(path, mode);
}

Result<void> FakeOs::create_directories(const std::filesystem::path& path, std::uint32_t mode) {
  if (auto failure = failures_->take("create_directories")) return *failure;
  return files_->create_directories(path, mode);
}

Result<void> FakeOs::remove_file(const std::filesystem::path& path) {
  if (auto failure = failures_->take("remove_file")) return *failure;
  return files_->remove_file(path);
}

Result<void> FakeOs::rename_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (auto failure = failures_->take("rename_replace")) return *failure;
  return files_->rename_replace(from, to);
}

Result<void> FakeOs::remove_all(const std::filesystem::path& path) {
  if (auto failure = failures_->take("remove_all")) return *failure;
  return files_->remove_all(path);
}

Result<std::optional<os::EntryInfo>> FakeOs::entry_info(const std::filesystem::path& path) {
  if (auto failure = failures_->take("entry_info")) return *failure;
  return files_->entry_info(path);
}

Result<std::filesystem::path> FakeOs::canonical_path(const std::filesystem::path& path) {
  if (auto failure = failures_->take("canonical_path")) return *failure;
  return files_->canonical_path(path);
}

Result<std::unique_ptr<os::Directory>> FakeOs::open_directory(const std::filesystem::path& path) {
  if (auto failure = failures_->take("open_directory")) return *failure;
  auto real = files_->open_directory(path);
  if (!real) return real.error();
  return std::unique_ptr<os::Directory>(std::make_unique<FakeDirectory>(std::move(real).value(), failures_));
}

Result<std::unique_ptr<os::ProgramFile>> FakeOs::open_program(const std::filesystem::path& path) {
  if (auto failure = failures_->take("open_program")) return *failure;
  return files_->open_program(path);
}

Result<std::unique_ptr<os::ProgramFile>> FakeOs::open_sealed_program(const std::filesystem::path& path,
                                                                     std::uint64_t max_bytes) {
  // Shares its key with open_program, so one fail_next is used up by whichever of the two is
  // called first.
  if (auto failure = failures_->take("open_program")) return *failure;
  return files_->open_sealed_program(path, max_bytes);
}

Result<os::StartedProcess> FakeOs::start_process(const os::ProcessLaunch& launch) {
  if (auto failure = failures_->take("start_process")) return *failure;
  return files_->start_process(launch);
}

// A planned failure reads as false and its text is dropped. The real system is not asked, so the
// answer does not depend on the machine.
bool FakeOs::supports_meeting_capture() { return !failures_->take("supports_meeting_capture"); }

Result<std::optional<std::string>> FakeOs::signer_thumbprint(os::ProgramFile& file) {
  if (auto failure = failures_->take("signer_thumbprint")) return *failure;
  SignerCheck check;
  {
    std::lock_guard lock(mutex_);
    // Copied out so that the check runs without mutex_ and may itself call process_id,
    // random_bytes or set_signer_check, which take it.
    check = signer_check_;
  }
  if (!check) return files_->signer_thumbprint(file);
  return check(file);
}

void FakeOs::set_signer_check(SignerCheck check) {
  std::lock_guard lock(mutex_);
  signer_check_ = std::move(check);
}

Result<void> FakeOs::random_bytes(std::span<std::uint8_t> out) {
  if (auto failure = failures_->take("random_bytes")) return *failure;
  std::lock_guard lock(mutex_);
  // One 64-bit draw a byte, of which the top eight bits are kept: 0xAB00000000000000 >> 56 gives
  // 0xAB. A request for 16 bytes moves the generator 16 steps, so the size of each request shifts
  // what later calls get.
  for (auto& byte : out) byte = static_cast<std::uint8_t>(random_() >> 56);
  return {};
}

std::uint32_t FakeOs::process_id() {
  std::lock_guard lock(mutex_);
  return pid_;
}

void FakeOs::set_process_id(std::uint32_t pid) {
  std::lock_guard lock(mutex_);
  pid_ = pid;
}

// The plan is asked before the identifier is checked, so a planned failure is used up even when
// the identifier is empty. Kind "local" with identifier "app" gives <root>/local/app.
Result<std::filesystem::path> FakeOs::folder(std::string_view operation, const char* kind,
                                             std::string_view identifier) {
  if (auto failure = failures_->take(operation)) return *failure;
  if (identifier.empty()) return make_error("The application identifier is empty.");
  return root_ / kind / std::filesystem::path(identifier);
}

Result<std::filesystem::path> FakeOs::roaming_app_data_dir(std::string_view identifier) {
  return folder("roaming_app_data_dir", "roaming", identifier);
}

Result<std::filesystem::path> FakeOs::local_app_data_dir(std::string_view identifier) {
  return folder("local_app_data_dir", "local", identifier);
}

Result<std::filesystem::path> FakeOs::app_config_dir(std::string_view identifier) {
  return folder("app_config_dir", "config", identifier);
}

Result<std::filesystem::path> FakeOs::executable_path() {
  if (auto failure = failures_->take("executable_path")) return *failure;
  // Only a path is built; nothing checks that the file exists. Its folder has to stay the one
  // resource_dir gives, since Os defines that as the folder holding the executable.
  return root_ / "bin" / "quillmar";
}

Result<std::filesystem::path> FakeOs::resource_dir() {
  if (auto failure = failures_->take("resource_dir")) return *failure;
  return root_ / "bin";
}

}  // namespace qm::os::fake
