/*
 * Asks ntdll's RtlGetVersion, found at run time, for the Windows version and compares a version
 * with the lowest build for meeting capture.
 */
#include "os/win32/win32_version.hpp"

#include <windows.h>

namespace qm::os::win32 {

std::optional<WindowsVersion> windows_version() {
  using GetVersion = LONG(WINAPI*)(OSVERSIONINFOW*);
  const auto get_version = reinterpret_cast<GetVersion>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion")));
  if (!get_version) return std::nullopt;
  OSVERSIONINFOW info{};
  static_assert(sizeof info == 276);
  // The size must be filled in before the call.
  info.dwOSVersionInfoSize = sizeof info;
  if (get_version(&info) != 0) return std::nullopt;
  return WindowsVersion{info.dwMajorVersion, info.dwMinorVersion, info.dwBuildNumber};
}

bool records_meetings(const WindowsVersion& version) {
  // The build matters only for major 10: build 17134 fails there, while major 11 passes with any
  // build.
  return version.major > 10 || (version.major == 10 && version.build >= 17763);
}

}  // namespace qm::os::win32
