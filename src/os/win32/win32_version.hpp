// The version of Windows, as the system itself reports it.
#pragma once

#include <cstdint>
#include <optional>

namespace qm::os::win32 {

struct WindowsVersion {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t build = 0;
};

// RtlGetVersion's answer, which no compatibility manifest bends; nullopt when the call fails.
std::optional<WindowsVersion> windows_version();

// Meeting capture needs Windows 10 version 1809 (build 17763) or later.
bool records_meetings(const WindowsVersion& version);

}  // namespace qm::os::win32
