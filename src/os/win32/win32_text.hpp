// Text and paths between the program's UTF-8 and the UTF-16 of Win32, and the
// texts of Win32 failures.
#pragma once

#include <windows.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace qm::os::win32 {

// Invalid sequences become U+FFFD.
std::wstring wide(std::string_view utf8);
std::string utf8(std::wstring_view text);

// The path as UTF-8, for messages.
std::string shown(const std::filesystem::path& path);

// The absolute, normalised path in its extended-length form (\\?\C:\... or
// \\?\UNC\server\share\...), which no length limit or name rule of the Win32
// path parser cuts short. Refuses an empty path and one holding a NUL.
Result<std::wstring> extended_path(const std::filesystem::path& path);

// The same text as the C library of Linux gives for the errno that the error
// stands for, so that both forms of the OS layer fail alike.
std::string error_text(DWORD error);

// "<what> <path>: <error text>."
Error path_error(const char* what, const std::filesystem::path& path, DWORD error);

}  // namespace qm::os::win32
