// File operations of the OS layer on POSIX systems.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "os/os.hpp"

namespace qm::os::posix {

// read_file and both program opens refuse anything but a regular file (a FIFO,
// a socket, a device, a folder) with "Not a regular file: <path>.", without
// waiting on it.

Result<std::unique_ptr<File>> create_new_file(const std::filesystem::path& path, std::uint32_t mode);
Result<std::vector<std::uint8_t>> read_file(const std::filesystem::path& path, std::size_t max_bytes);
Result<void> create_directory(const std::filesystem::path& path, std::uint32_t mode);
Result<void> create_directories(const std::filesystem::path& path, std::uint32_t mode);
Result<void> remove_file(const std::filesystem::path& path);
Result<void> remove_all(const std::filesystem::path& path);
Result<void> rename_replace(const std::filesystem::path& from, const std::filesystem::path& to);
Result<std::optional<EntryInfo>> entry_info(const std::filesystem::path& path);
Result<std::filesystem::path> canonical_path(const std::filesystem::path& path);
Result<std::unique_ptr<Directory>> open_directory(const std::filesystem::path& path);
Result<std::unique_ptr<ProgramFile>> open_program(const std::filesystem::path& path);
Result<std::unique_ptr<ProgramFile>> open_sealed_program(const std::filesystem::path& path, std::uint64_t max_bytes);
// The descriptor to start a file that open_program or open_sealed_program
// opened (for the latter, its sealed copy); -1 for any other.
int program_descriptor(const ProgramFile& file);
// A file open for writing at descriptor `fd`, which it owns from now on;
// `path` names it in errors.
std::unique_ptr<File> adopt_file(int fd, std::filesystem::path path);

}  // namespace qm::os::posix
