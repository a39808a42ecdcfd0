/*
 * Creates a file under a private name beside its target, to be renamed to the target later.
 * create_staged_file refuses an unfit or taken name before it makes anything, then hands the open
 * file and both paths to Win32StagedFile. That class supplies the two steps specific to Windows:
 * the move to the final name and the removal of the private file.
 */
#include "os/win32/win32_staged_file.hpp"

#include <utility>

#include "os/staged_file_base.hpp"
#include "os/win32/win32_files.hpp"
#include "os/win32/win32_text.hpp"

namespace qm::os::win32 {
namespace {

class Win32StagedFile final : public StagedFileBase {
 public:
  Win32StagedFile(std::unique_ptr<File> file, std::filesystem::path path, std::filesystem::path private_path)
      : StagedFileBase(std::move(file), shown(path)), path_(std::move(path)), private_path_(std::move(private_path)) {}
  // Called here because a virtual call from the base destructor no longer reaches discard(), and
  // both paths are gone by then.
  ~Win32StagedFile() override { end(); }
  Win32StagedFile(const Win32StagedFile&) = delete;
  Win32StagedFile& operator=(const Win32StagedFile&) = delete;

 private:
  // Without MOVEFILE_REPLACE_EXISTING the move fails on any entry of that name.
  Result<Published> move_to_name() override {
    auto from = extended_path(private_path_);
    if (!from) return from.error();
    auto to = extended_path(path_);
    if (!to) return to.error();
    if (MoveFileExW(from.value().c_str(), to.value().c_str(), MOVEFILE_WRITE_THROUGH)) return Published::Done;
    const DWORD error = GetLastError();
    // Another entry can take the name after create_staged_file has looked, so this is an outcome
    // of its own and not an error.
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) return Published::NameTaken;
    return path_error("Cannot save", path_, error);
  }

  void discard() override { (void)remove_file(private_path_); }

  const std::filesystem::path path_;
  const std::filesystem::path private_path_;
};

}  // namespace

Result<std::unique_ptr<StagedFile>> create_staged_file(const std::filesystem::path& path, std::uint32_t mode,
                                                       const std::string& private_name) {
  if (!path.has_filename() || path.filename() == "." || path.filename() == "..") {
    return make_error("Not a file's path: " + shown(path) + ".");
  }
  // This check only fails early; the move decides whether the name is free.
  auto existing = entry_info(path);
  if (!existing) return existing.error();
  if (existing.value()) return path_error("Cannot create", path, ERROR_FILE_EXISTS);
  // The same folder keeps the move a rename within one volume; without MOVEFILE_COPY_ALLOWED it
  // cannot cross to another.
  const std::filesystem::path private_path = path.parent_path() / wide(private_name);
  auto file = create_new_file(private_path, mode);
  if (!file) return file.error();
  return std::unique_ptr<StagedFile>(
      std::make_unique<Win32StagedFile>(std::move(file).value(), path, private_path));
}

}  // namespace qm::os::win32
