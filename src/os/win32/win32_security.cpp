/*
 * Builds the access list of a new entry from its mode and the SID of the user running the process.
 * A mode with group or other bits ends early without a descriptor, so get() gives null. Otherwise
 * the SID goes as text into an SDDL string, which Windows turns into a descriptor that the result
 * owns.
 */
#include "os/win32/win32_security.hpp"

#include <sddl.h>

#include <string>
#include <vector>

#include "os/win32/win32_handle.hpp"

namespace qm::os::win32 {
namespace {

Result<std::wstring> current_user_sid() {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return make_error("The current user is unknown.");
  const Handle token(raw);
  DWORD size = 0;
  // With no buffer this call fails but leaves the needed size; a size still 0 means it failed for
  // another cause.
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  if (size == 0 || !GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) {
    return make_error("The current user is unknown.");
  }
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) {
    return make_error("The current user is unknown.");
  }
  std::wstring sid(text);
  LocalFree(text);
  return sid;
}

}  // namespace

Result<NewEntrySecurity> NewEntrySecurity::for_mode(std::uint32_t mode, bool folder) {
  NewEntrySecurity security;
  // 0644 & 077 is 044, so the defaults stay; 0600 & 077 is 0 and goes on to the owner-only list.
  if ((mode & 077) != 0) return security;
  auto sid = current_user_sid();
  if (!sid) return sid.error();
  // P: not inheriting from the parent; full access for the user, handed down inside a folder.
  const std::wstring sddl = L"D:P(A;" + std::wstring(folder ? L"OICI" : L"") + L";FA;;;" + sid.value() + L")";
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
    return make_error("The owner-only permissions cannot be made.");
  }
  // The descriptor has its own allocation, so the pointer in attributes_ stays good when the
  // object is moved.
  security.descriptor_.reset(descriptor);
  security.attributes_.nLength = sizeof security.attributes_;
  security.attributes_.lpSecurityDescriptor = descriptor;
  security.attributes_.bInheritHandle = FALSE;
  return security;
}

}  // namespace qm::os::win32
