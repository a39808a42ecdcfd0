// Files that appear under their name whole or not at all, on POSIX systems.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "os/os.hpp"

namespace qm::os::posix {

// An unnamed file (O_TMPFILE) in the folder of `path`, linked to its name by
// publish(); where the folder's file system has no unnamed files, the file
// named `private_name` there (see create_named_staged_file).
Result<std::unique_ptr<StagedFile>> create_staged_file(const std::filesystem::path& path, std::uint32_t mode,
                                                       const std::string& private_name);
// The file `private_name` in the folder of `path`, made new, moved to its
// name by publish() with a rename that replaces nothing (RENAME_NOREPLACE;
// where the file system has none, a second link then the private name's
// removal; where it has neither, a rename right after seeing the name free).
Result<std::unique_ptr<StagedFile>> create_named_staged_file(const std::filesystem::path& path, std::uint32_t mode,
                                                             const std::string& private_name);

}  // namespace qm::os::posix
