// The OS layer: what the program needs of the operating system, behind one interface.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string_view>

#include "common/result.hpp"

namespace qm::os {

// Monotonic time as a duration since an arbitrary fixed origin.
using Monotonic = std::chrono::nanoseconds;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::int64_t unix_time_ms() = 0;
  virtual Monotonic monotonic_now() = 0;
  // Sleeps for at most `duration` (fake clocks advance instead).
  virtual void sleep_for(Monotonic duration) = 0;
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
};

std::shared_ptr<Os> make_posix_os();

}  // namespace qm::os
