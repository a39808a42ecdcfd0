/*
 * Stands in for the clock and the system calls with values a test controls. Time moves when
 * sleep_for, advance or set_unix_time_ms is called, random bytes come from a seeded generator, and
 * folders are paths built under root_. An arranged failure is returned before any other work of
 * the call.
 */
#include "framework/headless/fake_os.hpp"

namespace qm::fw::headless {

std::int64_t FakeClock::unix_time_ms() {
  std::lock_guard lock(mutex_);
  return unix_ms_;
}

os::Monotonic FakeClock::monotonic_now() {
  std::lock_guard lock(mutex_);
  return monotonic_;
}

// Returns at once after moving both clocks, so code under test sees the time as passed. A zero or
// negative duration changes nothing, which keeps monotonic_ from going back. slept_ counts these
// calls but not advance.
void FakeClock::sleep_for(os::Monotonic duration) {
  if (duration <= os::Monotonic::zero()) return;
  std::lock_guard lock(mutex_);
  slept_ += duration;
  monotonic_ += duration;
  unix_ms_ += std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
}

void FakeClock::advance(os::Monotonic duration) {
  if (duration <= os::Monotonic::zero()) return;
  std::lock_guard lock(mutex_);
  monotonic_ += duration;
  // The cast drops any part below a millisecond on each call: two steps of 1.5 ms move monotonic_
  // by 3 ms but unix_ms_ by 2.
  unix_ms_ += std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
}

// Wall time may jump either way here; monotonic_ stays as it was.
void FakeClock::set_unix_time_ms(std::int64_t ms) {
  std::lock_guard lock(mutex_);
  unix_ms_ = ms;
}

os::Monotonic FakeClock::total_slept() const {
  std::lock_guard lock(mutex_);
  return slept_;
}

FakeOs::FakeOs(std::filesystem::path root, std::uint64_t seed) : root_(std::move(root)), random_(seed) {}

Result<void> FakeOs::random_bytes(std::span<std::uint8_t> out) {
  if (auto failure = failures_.take("random_bytes")) return *failure;
  std::lock_guard lock(mutex_);
  // One generator step per byte, so a seed gives the same bytes whether 8 are asked for at once or
  // as 4 and 4.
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

Result<std::filesystem::path> FakeOs::folder(std::string_view operation, const char* kind,
                                             std::string_view identifier) {
  if (auto failure = failures_.take(operation)) return *failure;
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
  if (auto failure = failures_.take("executable_path")) return *failure;
  return root_ / "bin" / "quillmar";
}

Result<std::filesystem::path> FakeOs::resource_dir() {
  if (auto failure = failures_.take("resource_dir")) return *failure;
  return root_ / "bin";
}

}  // namespace qm::fw::headless
