// The per-user registration of a URL scheme, read back from the registry.
#ifdef _WIN32
#include <windows.h>

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "os/win32/win32_url_scheme.hpp"

namespace qm::os::win32 {
namespace {

// A null name reads the key's default value. A missing value, one of another type or one too long
// for the buffer gives nullopt, which keeps it apart from a value that exists and is empty.
std::optional<std::wstring> read_text(const std::wstring& key, const wchar_t* name) {
  wchar_t value[1024];
  // RegGetValueW counts in bytes, not in characters.
  DWORD size = sizeof value;
  if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name, RRF_RT_REG_SZ, nullptr, value, &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  return std::wstring(value);
}

TEST(Win32UrlScheme, TheSchemeIsRegisteredForTheUserAndWritingAgainOverwrites) {
  const std::wstring root = L"Software\\Classes\\quillmar-test";
  // Removes what an earlier run may have left, so the values read below come from this run.
  RegDeleteTreeW(HKEY_CURRENT_USER, root.c_str());
  ASSERT_TRUE(register_url_scheme("quillmar-test", "io.quillmar.app", L"C:\\Program Files\\Old\\quillmar.exe"));
  // An extended-length path is written in its plain form.
  ASSERT_TRUE(register_url_scheme("quillmar-test", "io.quillmar.app",
                                  std::filesystem::path(u8"\\\\?\\C:\\Program Files\\Quillmär\\quillmar.exe")));
  const std::wstring program = L"C:\\Program Files\\Quillm\u00e4r\\quillmar.exe";
  EXPECT_EQ(read_text(root, nullptr), L"URL:io.quillmar.app protocol");
  EXPECT_EQ(read_text(root, L"URL Protocol"), L"");
  EXPECT_EQ(read_text(root + L"\\DefaultIcon", nullptr), program + L",0");
  // The quotes keep a program path with spaces in one piece, and the URL takes the place of %1.
  EXPECT_EQ(read_text(root + L"\\shell\\open\\command", nullptr), L"\"" + program + L"\" \"%1\"");
  EXPECT_FALSE(register_url_scheme("", "io.quillmar.app", program));
  // A backslash separates registry keys, so this name would create a nested key instead of a
  // scheme.
  EXPECT_FALSE(register_url_scheme("a\\b", "io.quillmar.app", program));
  RegDeleteTreeW(HKEY_CURRENT_USER, root.c_str());
}

}  // namespace
}  // namespace qm::os::win32
#endif
