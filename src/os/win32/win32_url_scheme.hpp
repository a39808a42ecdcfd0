// The per-user registration of a URL scheme on Windows, for the deep-link
// service of a Windows backend of the framework.
#pragma once

#include <filesystem>
#include <string_view>

#include "common/result.hpp"

namespace qm::os::win32 {

// Writes under HKEY_CURRENT_USER\Software\Classes\<scheme>: the default value
// "URL:<identifier> protocol" and an empty "URL Protocol"; DefaultIcon
// "<executable>,0"; shell\open\command "\"<executable>\" \"%1\"". The
// executable's path is written in its plain form (no extended-length prefix).
// Writing again overwrites the same values.
Result<void> register_url_scheme(std::string_view scheme, std::string_view identifier,
                                 const std::filesystem::path& executable);

}  // namespace qm::os::win32
