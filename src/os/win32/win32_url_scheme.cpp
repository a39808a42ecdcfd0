/*
 * Turns the executable's path into its plain form and stores it, with a label for the scheme, in
 * the current user's registry classes. register_url_scheme first refuses a scheme that would alter
 * the key path, then passes each value to set_text, which opens and closes its own key.
 */
#include "os/win32/win32_url_scheme.hpp"

#include <windows.h>

#include <string>

#include "os/win32/win32_text.hpp"

namespace qm::os::win32 {
namespace {

// Sets the string value `name` (empty: the key's default) of `key`, creating the key.
LSTATUS set_text(const std::wstring& key, const wchar_t* name, const std::wstring& value) {
  HKEY opened = nullptr;
  LSTATUS rc = RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE,
                               nullptr, &opened, nullptr);
  if (rc != ERROR_SUCCESS) return rc;
  // The size is in bytes and counts the terminating null, so an empty value still stores one null
  // character.
  rc = RegSetValueExW(opened, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                      static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(opened);
  return rc;
}

std::wstring plain_path(const std::filesystem::path& path) {
  const std::wstring& text = path.native();
  // The longer prefix is tested first because the next test matches it too: \\?\UNC\host\share
  // becomes \\host\share.
  if (text.rfind(L"\\\\?\\UNC\\", 0) == 0) return L"\\\\" + text.substr(8);
  if (text.rfind(L"\\\\?\\", 0) == 0) return text.substr(4);
  return text;
}

}  // namespace

Result<void> register_url_scheme(std::string_view scheme, std::string_view identifier,
                                 const std::filesystem::path& executable) {
  // The explicit count of 3 keeps the null character in the searched set.
  if (scheme.empty() || scheme.find_first_of("\\/\0", 0, 3) != std::string_view::npos) {
    return make_error("The URL scheme \"" + std::string(scheme) + "\" is not valid.");
  }
  const std::wstring root = L"Software\\Classes\\" + wide(scheme);
  const std::wstring program = plain_path(executable);
  // All four writes run, in order, before the loop checks the first code, so one failure does not
  // stop the later writes.
  for (const LSTATUS rc : {
           set_text(root, nullptr, L"URL:" + wide(identifier) + L" protocol"),
           set_text(root, L"URL Protocol", L""),
           set_text(root + L"\\DefaultIcon", nullptr, program + L",0"),
           set_text(root + L"\\shell\\open\\command", nullptr, L"\"" + program + L"\" \"%1\""),
       }) {
    if (rc != ERROR_SUCCESS) {
      return make_error("Cannot register the URL scheme " + std::string(scheme) + ": " +
                        error_text(static_cast<DWORD>(rc)) + ".");
    }
  }
  return {};
}

}  // namespace qm::os::win32
