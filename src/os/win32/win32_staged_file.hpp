// Files that appear under their name whole or not at all, on Windows.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "os/os.hpp"

namespace qm::os::win32 {

// The new file `private_name` in the folder of `path`, moved to its name by
// publish() without MOVEFILE_REPLACE_EXISTING, which replaces nothing.
Result<std::unique_ptr<StagedFile>> create_staged_file(const std::filesystem::path& path, std::uint32_t mode,
                                                       const std::string& private_name);

}  // namespace qm::os::win32
