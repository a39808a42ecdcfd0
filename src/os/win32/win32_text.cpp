/*
 * Converts text between UTF-8 and UTF-16, brings paths into the form passed to Win32 calls, and
 * words the failures of those calls. Both converters measure first and then fill a string of
 * exactly that size. path_error() joins shown() and error_text() into one message, which
 * extended_path() also uses when a path cannot be resolved.
 */
#include "os/win32/win32_text.hpp"

#include <climits>
#include <vector>

namespace qm::os::win32 {

std::wstring wide(std::string_view text) {
  // The API takes a length of 0 as an error and counts in int, so empty and oversized text both
  // give an empty string.
  if (text.empty() || text.size() > INT_MAX) return {};
  const int size = static_cast<int>(text.size());
  const int needed = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
  std::wstring out(static_cast<std::size_t>(needed), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), size, out.data(), needed);
  return out;
}

std::string utf8(std::wstring_view text) {
  if (text.empty() || text.size() > INT_MAX) return {};
  const int size = static_cast<int>(text.size());
  // One unit can need up to three bytes: U+20AC is one unit and gives three. An unpaired surrogate
  // becomes U+FFFD.
  const int needed = WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(needed), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), size, out.data(), needed, nullptr, nullptr);
  return out;
}

std::string shown(const std::filesystem::path& path) { return utf8(path.native()); }

Result<std::wstring> extended_path(const std::filesystem::path& path) {
  const std::wstring& native = path.native();
  if (native.empty()) return make_error("The path is empty.");
  // GetFullPathNameW reads up to the first NUL and would resolve a shortened path.
  if (native.find(L'\0') != std::wstring::npos) return make_error("The path holds a NUL character.");
  if (native.rfind(L"\\\\?\\", 0) == 0) return native;  // already in that form: taken as it is
  std::vector<wchar_t> full(MAX_PATH);
  for (;;) {
    const DWORD got = GetFullPathNameW(native.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (got == 0) return path_error("Cannot resolve", path, GetLastError());
    // On success the result is the length without the NUL; when the buffer is too small it is the
    // size needed with it. A full path of 300 characters gives 301 against 260, the buffer grows
    // to 302, and the next round gives 300 and ends.
    if (got < full.size()) {
      full.resize(got);
      break;
    }
    full.resize(got + 1);
  }
  std::wstring absolute(full.begin(), full.end());
  // Tested before the UNC case, since a device path also starts with two backslashes.
  if (absolute.rfind(L"\\\\.\\", 0) == 0) return absolute;  // a device, such as NUL
  // \\server\share\f loses its first two characters and becomes \\?\UNC\server\share\f.
  if (absolute.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + absolute.substr(2);
  return L"\\\\?\\" + absolute;
}

std::string error_text(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_MOD_NOT_FOUND:
      return "No such file or directory";
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return "File exists";
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_PRIVILEGE_NOT_HELD:
      return "Permission denied";
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return "No space left on device";
    case ERROR_DIRECTORY:
      return "Not a directory";
    case ERROR_DIR_NOT_EMPTY:
      return "Directory not empty";
    case ERROR_FILENAME_EXCED_RANGE:
      return "File name too long";
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_PARAMETER:
      return "Invalid argument";
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return "Cannot allocate memory";
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
    case ERROR_PIPE_NOT_CONNECTED:
      return "Broken pipe";
    case ERROR_BAD_EXE_FORMAT:
    case ERROR_EXE_MACHINE_TYPE_MISMATCH:
      return "Exec format error";
    case ERROR_TOO_MANY_OPEN_FILES:
      return "Too many open files";
    case ERROR_NOT_SAME_DEVICE:
      return "Invalid cross-device link";
    case ERROR_WRITE_PROTECT:
      return "Read-only file system";
    case ERROR_CANT_RESOLVE_FILENAME:
      return "Too many levels of symbolic links";
    case WAIT_TIMEOUT:
      return "Connection timed out";
    case ERROR_NOT_SUPPORTED:
      return "Operation not supported";
    // The number is kept, so an unlisted code can still be looked up.
    default:
      return "Windows error " + std::to_string(error);
  }
}

// The code comes in as an argument, so a caller reads GetLastError() before the calls made here
// can change it.
Error path_error(const char* what, const std::filesystem::path& path, DWORD error) {
  return make_error(std::string(what) + " " + shown(path) + ": " + error_text(error) + ".");
}

}  // namespace qm::os::win32
