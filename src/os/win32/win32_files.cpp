/*
 * Implements file and folder access on Windows in two ways. The free functions turn a path into
 * its extended form and hand it to Win32 calls, while Win32Directory holds an open folder and
 * reaches the entries in it through NtCreateFile relative to that handle, so a path changed
 * meanwhile does not divert it. Both ask attributes_of and is_link about an open handle to tell
 * links from files and folders. remove_all joins the two: it opens the parent by path and lets
 * Win32Directory take the tree down. Win32File writes and Win32ProgramFile reads through handles
 * opened here.
 */
#include "os/win32/win32_files.hpp"

#include <winternl.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "os/win32/win32_handle.hpp"
#include "os/win32/win32_security.hpp"
#include "os/win32/win32_text.hpp"

namespace qm::os::win32 {
namespace {

// One ReadFile or WriteFile call moves at most this much.
constexpr DWORD max_io = DWORD{1} << 30;
// Others may read, write, rename or delete the entry while a handle opened with this is held; it
// also lets this code open a second handle for deletion.
constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// What Win32Directory needs of its handle: to list, to reach and add entries, and SYNCHRONIZE for
// synchronous use. DELETE is not among them; open_sub adds it when the folder itself is to go.
constexpr ACCESS_MASK folder_access =
    FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
// Our folders are one or two levels deep; anything far deeper was not made by us.
constexpr int max_tree_depth = 32;

// Symbolic links and junctions carry the name-surrogate bit; other reparse
// points (cloud placeholders, deduplicated files) stand for the file itself.
bool is_link(DWORD attributes, DWORD reparse_tag) {
  return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && IsReparseTagNameSurrogate(reparse_tag);
}

struct Attributes {
  DWORD attributes = 0;
  DWORD reparse_tag = 0;
};

// Asks for the attributes with the reparse tag, then, if that fails, for the attributes alone with
// tag 0, which is_link takes as no link. When both fail, the last error is that of the second
// call, which callers read right after.
std::optional<Attributes> attributes_of(HANDLE handle) {
  FILE_ATTRIBUTE_TAG_INFO info{};
  if (GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &info, sizeof info)) {
    return Attributes{info.FileAttributes, info.ReparseTag};
  }
  BY_HANDLE_FILE_INFORMATION basic{};
  if (!GetFileInformationByHandle(handle, &basic)) return std::nullopt;
  return Attributes{basic.dwFileAttributes, 0};
}

// Opens the entry itself, a link included, for `access`.
Result<Handle> open_entry(const std::filesystem::path& path, const char* what, DWORD access) {
  auto name = extended_path(path);
  if (!name) return name.error();
  // FILE_FLAG_BACKUP_SEMANTICS is needed for a handle to a folder, and
  // FILE_FLAG_OPEN_REPARSE_POINT keeps a link from being followed, so that callers can look at it
  // and refuse it.
  Handle handle(CreateFileW(name.value().c_str(), access, share_all, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!handle) return path_error(what, path, GetLastError());
  return handle;
}

// The system's own name for an open file.
Result<std::filesystem::path> final_path(HANDLE handle, const std::filesystem::path& path) {
  // Room for the longest path there is: Wine reports a short buffer as a failure.
  std::vector<wchar_t> buffer(32768);
  // Gives the length without the final zero on success, but the room needed, zero included, when
  // the buffer is too short; so a result of the buffer's size or more is a failure too.
  const DWORD got = GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()),
                                              FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (got == 0 || got >= buffer.size()) return path_error("Cannot resolve", path, GetLastError());
  return std::filesystem::path(std::wstring(buffer.data(), got));
}

// What the open entry is; none when its attributes cannot be read.
std::optional<EntryInfo> info_of(HANDLE handle) {
  const auto attributes = attributes_of(handle);
  if (!attributes) return std::nullopt;
  EntryInfo info;
  // Links come first because a link to a folder carries the directory attribute as well. A device
  // keeps the kind that EntryInfo starts with.
  if (is_link(attributes->attributes, attributes->reparse_tag)) info.kind = EntryKind::SymbolicLink;
  else if ((attributes->attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) info.kind = EntryKind::Directory;
  else if ((attributes->attributes & FILE_ATTRIBUTE_DEVICE) == 0) info.kind = EntryKind::RegularFile;
  LARGE_INTEGER size{};
  if (info.kind == EntryKind::RegularFile && GetFileSizeEx(handle, &size)) {
    info.size = static_cast<std::uint64_t>(size.QuadPart);
  }
  return info;
}

Error link_left(const std::filesystem::path& path) {
  return make_error("Left the symbolic link " + shown(path) + " as it is.");
}

bool is_missing(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

class Win32File final : public File {
 public:
  Win32File(Handle handle, std::filesystem::path path) : handle_(std::move(handle)), path_(std::move(path)) {}

  Result<void> write(std::span<const std::uint8_t> bytes) override {
    if (!handle_) return make_error("The file is closed.");
    // WriteFile may take fewer bytes than offered, so the loop goes on with the rest: 2.5 GiB need
    // at least three calls, of 1 GiB, 1 GiB and the remainder.
    while (!bytes.empty()) {
      DWORD written = 0;
      const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), max_io));
      if (!WriteFile(handle_.get(), bytes.data(), chunk, &written, nullptr)) {
        return path_error("Cannot write", path_, GetLastError());
      }
      if (written == 0) return path_error("Cannot write", path_, ERROR_WRITE_FAULT);
      bytes = bytes.subspan(written);
    }
    return {};
  }

  Result<void> flush() override {
    if (!handle_) return make_error("The file is closed.");
    if (!FlushFileBuffers(handle_.get())) return path_error("Cannot flush", path_, GetLastError());
    return {};
  }

  Result<void> close() override {
    if (!handle_) return make_error("The file is closed.");
    if (!handle_.close()) return path_error("Cannot close", path_, GetLastError());
    return {};
  }

 private:
  Handle handle_;
  const std::filesystem::path path_;
};

}  // namespace

// The permissions come from `mode` through the security descriptor given at the creation, so there
// is no moment at which the file has other rights.
Result<std::unique_ptr<File>> create_new_file(const std::filesystem::path& path, std::uint32_t mode) {
  auto name = extended_path(path);
  if (!name) return name.error();
  auto security = NewEntrySecurity::for_mode(mode, false);
  if (!security) return security.error();
  // CREATE_NEW fails on any entry of that name, a dangling link included.
  Handle handle(CreateFileW(name.value().c_str(), GENERIC_WRITE, share_all, security.value().get(), CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!handle) return path_error("Cannot create", path, GetLastError());
  return std::unique_ptr<File>(std::make_unique<Win32File>(std::move(handle), path));
}

namespace {

// A pipe, console or other device is opened at once, as a file is (a busy
// pipe fails the open); a read from it would wait on its other end.
bool is_disk_file(HANDLE handle) { return GetFileType(handle) == FILE_TYPE_DISK; }

}  // namespace

// Reads the whole file, refusing devices, links and folders as well as anything over max_bytes.
// Both the size at the start and the bytes really read are held to the limit, as the file may grow
// in between.
Result<std::vector<std::uint8_t>> read_file(const std::filesystem::path& path, std::size_t max_bytes) {
  auto handle = open_entry(path, "Cannot open", GENERIC_READ);
  if (!handle) return handle.error();
  const HANDLE file = handle.value().get();
  if (!is_disk_file(file)) return make_error("Not a regular file: " + shown(path) + ".");
  const auto attributes = attributes_of(file);
  if (!attributes) return path_error("Cannot read", path, GetLastError());
  // As Linux refuses to open a link without following it.
  if (is_link(attributes->attributes, attributes->reparse_tag)) {
    return path_error("Cannot open", path, ERROR_CANT_RESOLVE_FILENAME);
  }
  if ((attributes->attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return make_error("Not a regular file: " + shown(path) + ".");
  }
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file, &size)) return path_error("Cannot read", path, GetLastError());
  // Also makes the narrowing to size_t below lossless, as max_bytes is a size_t.
  if (size.QuadPart < 0 || static_cast<std::uint64_t>(size.QuadPart) > max_bytes) {
    return make_error("The file is too large: " + shown(path) + ".");
  }
  // One byte of room past the expected end tells a file that grew meanwhile.
  std::vector<std::uint8_t> content(static_cast<std::size_t>(size.QuadPart) + 1);
  std::size_t filled = 0;
  for (;;) {
    // With max_bytes 100 and a size of 60, the buffer starts at 61. A file that grew fills it, it
    // becomes min(101, 122) = 101, and if that fills too the file has more than 100 bytes and is
    // refused. A file of exactly 100 leaves one byte free and passes.
    if (filled == content.size()) {
      if (content.size() > max_bytes) return make_error("The file is too large: " + shown(path) + ".");
      content.resize(std::min(max_bytes + 1, content.size() * 2));
    }
    DWORD got = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(content.size() - filled, max_io));
    if (!ReadFile(file, content.data() + filled, chunk, &got, nullptr)) {
      return path_error("Cannot read", path, GetLastError());
    }
    if (got == 0) break;
    filled += got;
  }
  content.resize(filled);
  return content;
}

Result<void> create_directory(const std::filesystem::path& path, std::uint32_t mode) {
  auto name = extended_path(path);
  if (!name) return name.error();
  auto security = NewEntrySecurity::for_mode(mode, true);
  if (!security) return security.error();
  if (!CreateDirectoryW(name.value().c_str(), security.value().get())) {
    return path_error("Cannot create the folder", path, GetLastError());
  }
  return {};
}

namespace {

// Where the first folder below the root starts in an extended-length path:
// after \\?\C:\ or after \\?\UNC\server\share\.
std::size_t root_length(const std::wstring& name) {
  if (name.rfind(L"\\\\?\\UNC\\", 0) == 0) {
    std::size_t at = name.find(L'\\', 8);                      // after the server
    if (at != std::wstring::npos) at = name.find(L'\\', at + 1);  // after the share
    return at == std::wstring::npos ? name.size() : at + 1;
  }
  return std::min<std::size_t>(name.size(), 7);
}

// Turns the extended form back into the usual one for error messages: \\?\UNC\srv\data becomes
// \\srv\data, and \\?\C:\a becomes C:\a.
std::filesystem::path plain(const std::wstring& name) {
  if (name.rfind(L"\\\\?\\UNC\\", 0) == 0) return std::filesystem::path(L"\\\\" + name.substr(8));
  if (name.rfind(L"\\\\?\\", 0) == 0) return std::filesystem::path(name.substr(4));
  return std::filesystem::path(name);
}

}  // namespace

// Makes the folders from the root down, since each needs its parent; those that exist keep their
// rights, and the ones made get those of `mode`. After a failure the folders made so far remain.
Result<void> create_directories(const std::filesystem::path& path, std::uint32_t mode) {
  auto full = extended_path(path);
  if (!full) return full.error();
  auto security = NewEntrySecurity::for_mode(mode, true);
  if (!security) return security.error();
  std::wstring name = full.value();
  while (name.size() > root_length(name) && name.back() == L'\\') name.pop_back();
  // Stops at each separator and at the end of the name: for \\?\C:\a\b the prefixes are \\?\C:\a
  // and then \\?\C:\a\b.
  for (std::size_t at = root_length(name); at <= name.size(); ++at) {
    if (at != name.size() && name[at] != L'\\') continue;
    const std::wstring prefix = name.substr(0, at);
    if (prefix.size() <= root_length(name)) continue;
    if (CreateDirectoryW(prefix.c_str(), security.value().get())) continue;
    // Saved first, as GetFileAttributesW may replace the last error.
    const DWORD error = GetLastError();
    const DWORD attributes = GetFileAttributesW(prefix.c_str());
    if (error == ERROR_ALREADY_EXISTS && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      continue;
    }
    return path_error("Cannot create the folder", plain(prefix), error);
  }
  return {};
}

namespace {

// Removes the entry itself: a folder (empty) or a link to one with
// RemoveDirectoryW, anything else with DeleteFileW.
DWORD remove_entry(const std::wstring& name) {
  // These are the attributes of a link itself, and a link to a folder has the directory attribute,
  // so it goes by RemoveDirectoryW, which leaves the target alone.
  const DWORD attributes = GetFileAttributesW(name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return GetLastError();
  const bool removed = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? RemoveDirectoryW(name.c_str())
                                                                   : DeleteFileW(name.c_str());
  return removed ? ERROR_SUCCESS : GetLastError();
}

}  // namespace

Result<void> remove_file(const std::filesystem::path& path) {
  auto name = extended_path(path);
  if (!name) return name.error();
  if (const DWORD error = remove_entry(name.value()); error != ERROR_SUCCESS) {
    return path_error("Cannot remove", path, error);
  }
  return {};
}

Result<void> rename_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  auto source = extended_path(from);
  if (!source) return source.error();
  auto target = extended_path(to);
  if (!target) return target.error();
  // The write-through flag makes the call return only after the move is on disk. Without
  // MOVEFILE_COPY_ALLOWED a target on another volume is an error, not a copy.
  if (!MoveFileExW(source.value().c_str(), target.value().c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return path_error("Cannot replace", to, GetLastError());
  }
  return {};
}

Result<std::optional<EntryInfo>> entry_info(const std::filesystem::path& path) {
  auto name = extended_path(path);
  if (!name) return name.error();
  Handle handle(CreateFileW(name.value().c_str(), FILE_READ_ATTRIBUTES, share_all, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!handle) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_DIRECTORY) {
      return std::optional<EntryInfo>();
    }
    return path_error("Cannot read the metadata of", path, error);
  }
  auto info = info_of(handle.get());
  if (!info) return path_error("Cannot read the metadata of", path, GetLastError());
  return std::optional<EntryInfo>(*info);
}

Result<std::filesystem::path> canonical_path(const std::filesystem::path& path) {
  auto name = extended_path(path);
  if (!name) return name.error();
  // Links are followed here: the final path is the file's own.
  Handle handle(CreateFileW(name.value().c_str(), FILE_READ_ATTRIBUTES, share_all, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!handle) return path_error("Cannot resolve", path, GetLastError());
  return final_path(handle.get(), path);
}

namespace {

// One component inside a folder: anything else could reach past it.
std::optional<Error> refuse_name(const std::string& name) {
  // The view is given its length of 4 because the literal contains a NUL, which the search must
  // find as well. A colon is refused as it could name a drive or a stream of a file.
  const bool bad = name.empty() || name == "." || name == ".." ||
                   name.find_first_of(std::string_view("/\\:\0", 4)) != std::string::npos;
  if (bad) return make_error("The name \"" + name + "\" is not a file name.");
  return std::nullopt;
}

// The name as NT wants it in an object's attributes.
struct NtName {
  // `string` points into `text` and `attributes` points at `string`, so a copy would still point
  // into the original; hence no copies.
  std::wstring text;
  UNICODE_STRING string{};
  OBJECT_ATTRIBUTES attributes{};
  NtName(HANDLE folder, const std::string& name) : text(wide(name)) {
    string.Buffer = text.data();
    string.Length = static_cast<USHORT>(text.size() * sizeof(wchar_t));
    string.MaximumLength = string.Length;
    InitializeObjectAttributes(&attributes, &string, OBJ_CASE_INSENSITIVE, folder, nullptr);
  }
  NtName(const NtName&) = delete;
  NtName& operator=(const NtName&) = delete;
};

// Opens or creates `name` inside the open folder, never through a link in it;
// none, with `error` set, when that fails.
Handle open_in(HANDLE folder, const std::string& name, ACCESS_MASK access, ULONG disposition,
               SECURITY_ATTRIBUTES* security, DWORD& error, ULONG options = FILE_NON_DIRECTORY_FILE) {
  NtName nt(folder, name);
  if (security) nt.attributes.SecurityDescriptor = security->lpSecurityDescriptor;
  IO_STATUS_BLOCK status{};
  HANDLE raw = nullptr;
  // FILE_SYNCHRONOUS_IO_NONALERT requires SYNCHRONIZE in the access, so it is added here for each
  // caller. The name is looked up from `folder`, and FILE_OPEN_REPARSE_POINT opens a link itself,
  // which leaves it to callers to look for one.
  const NTSTATUS rc =
      NtCreateFile(&raw, access | SYNCHRONIZE, &nt.attributes, &status, nullptr, FILE_ATTRIBUTE_NORMAL, share_all,
                   disposition, options | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_REPARSE_POINT, nullptr, 0);
  // Negative statuses are failures. The NT status becomes a Win32 code, so that path_error and
  // is_missing can work with it.
  if (rc < 0) {
    error = RtlNtStatusToDosError(rc);
    return Handle();
  }
  return Handle(raw);
}

// A folder held open. Entries are reached from handle_, while path_ only serves messages and the
// paths given to the objects opened from it. Names from callers pass refuse_name first, as one
// with a separator could leave the folder.
class Win32Directory final : public Directory {
 public:
  Win32Directory(Handle handle, std::filesystem::path path) : handle_(std::move(handle)), path_(std::move(path)) {}

  Result<std::uint64_t> count_entries(std::uint64_t stop_at) override {
    std::uint64_t count = 0;
    // Stops the listing once the count is reached: with stop_at 3 the third name ends it. With
    // stop_at 0 the first name has been counted by then, which min brings back to 0.
    auto listed = each_entry([&](std::wstring_view) { return ++count < stop_at; });
    if (!listed) return listed.error();
    return std::min(count, stop_at);
  }

  Result<std::vector<std::string>> list() override {
    std::vector<std::string> names;
    auto listed = each_entry([&](std::wstring_view name) {
      names.push_back(utf8(name));
      return true;
    });
    if (!listed) return listed.error();
    return names;
  }

  Result<std::optional<EntryInfo>> entry_info(const std::string& name) override {
    if (auto refused = refuse_name(name)) return *refused;
    DWORD error = 0;
    const Handle entry = open_in(handle_.get(), name, FILE_READ_ATTRIBUTES, FILE_OPEN, nullptr, error, 0);
    if (!entry) {
      if (is_missing(error)) return std::optional<EntryInfo>();
      return path_error("Cannot read the metadata of", path_ / name, error);
    }
    auto info = info_of(entry.get());
    if (!info) return path_error("Cannot read the metadata of", path_ / name, GetLastError());
    return std::optional<EntryInfo>(*info);
  }

  Result<void> create_directory(const std::string& name, std::uint32_t mode) override {
    if (auto refused = refuse_name(name)) return *refused;
    auto security = NewEntrySecurity::for_mode(mode, true);
    if (!security) return security.error();
    DWORD error = 0;
    const Handle made = open_in(handle_.get(), name, FILE_LIST_DIRECTORY, FILE_CREATE, security.value().get(), error,
                                FILE_DIRECTORY_FILE);
    if (!made) return path_error("Cannot create the folder", path_ / name, error);
    return {};
  }

  Result<std::unique_ptr<Directory>> open_directory(const std::string& name) override {
    if (auto refused = refuse_name(name)) return *refused;
    auto opened = open_sub(name, 0);
    if (!opened) return opened.error();
    return std::unique_ptr<Directory>(std::move(opened).value());
  }

  Result<void> remove_tree(const std::string& name) override { return remove_tree_at(name, 0); }

  Result<std::unique_ptr<File>> create_new_file(const std::string& name, std::uint32_t mode) override {
    if (auto refused = refuse_name(name)) return *refused;
    auto security = NewEntrySecurity::for_mode(mode, false);
    if (!security) return security.error();
    DWORD error = 0;
    Handle file = open_in(handle_.get(), name, GENERIC_WRITE, FILE_CREATE, security.value().get(), error);
    if (!file) return path_error("Cannot create", path_ / name, error);
    return std::unique_ptr<File>(std::make_unique<Win32File>(std::move(file), path_ / name));
  }

  Result<void> rename_replace(const std::string& from, const std::string& to) override {
    if (auto refused = refuse_name(from)) return *refused;
    if (auto refused = refuse_name(to)) return *refused;
    auto target_info = entry_info(to);
    // A target that is a link is refused rather than replaced; a missing target is no hindrance.
    if (target_info && target_info.value() && target_info.value()->kind == EntryKind::SymbolicLink) {
      return link_left(path_ / to);
    }
    DWORD error = 0;
    // Renaming needs the DELETE right on the source. The default option FILE_NON_DIRECTORY_FILE
    // makes this fail for a folder.
    const Handle source = open_in(handle_.get(), from, DELETE, FILE_OPEN, nullptr, error);
    if (!source) return path_error("Cannot replace", path_ / to, error);
    // The new name is relative to the open folder too. NT's own call: Wine's
    // Win32 form of it refuses a folder handle.
    const std::wstring target = wide(to);
    // The name lies at the end of the structure, so both share one buffer. Its length is in bytes
    // and counts no final zero: "ab" gives 4.
    std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + target.size() * sizeof(wchar_t));
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    rename->ReplaceIfExists = TRUE;
    rename->RootDirectory = handle_.get();
    rename->FileNameLength = static_cast<DWORD>(target.size() * sizeof(wchar_t));
    std::memcpy(rename->FileName, target.data(), rename->FileNameLength);
    IO_STATUS_BLOCK status{};
    const NTSTATUS rc = NtSetInformationFile(source.get(), &status, rename, static_cast<ULONG>(buffer.size()),
                                             FileRenameInformation);
    if (rc < 0) return path_error("Cannot replace", path_ / to, RtlNtStatusToDosError(rc));
    return {};
  }

  Result<void> remove_file(const std::string& name) override {
    if (auto refused = refuse_name(name)) return *refused;
    DWORD error = 0;
    const Handle file = open_in(handle_.get(), name, DELETE | FILE_READ_ATTRIBUTES, FILE_OPEN, nullptr, error);
    if (!file) return path_error("Cannot remove", path_ / name, error);
    const auto attributes = attributes_of(file.get());
    if (attributes && is_link(attributes->attributes, attributes->reparse_tag)) return link_left(path_ / name);
    return delete_open(file.get(), path_ / name);
  }

  // NTFS journals a folder's entries itself, and Win32 has no flush for them.
  Result<void> sync() override { return {}; }

 private:
  // Only marks the entry: it goes when its last handle closes, the caller's among them. The handle
  // must have been opened with DELETE, and a folder must be empty.
  static Result<void> delete_open(HANDLE entry, const std::filesystem::path& path) {
    FILE_DISPOSITION_INFO disposition{TRUE};
    if (!SetFileInformationByHandle(entry, FileDispositionInfo, &disposition, sizeof disposition)) {
      return path_error("Cannot remove", path, GetLastError());
    }
    return {};
  }

  // Calls `take` with each name ("." and ".." aside) until it answers false.
  template <class Take>
  Result<void> each_entry(Take take) {
    std::vector<std::uint64_t> buffer(8192);  // 64 KiB, aligned for the records
    // The first query starts the listing anew, as an earlier one may have moved the position kept
    // with the handle; the later ones go on from there.
    FILE_INFO_BY_HANDLE_CLASS kind = FileIdBothDirectoryRestartInfo;
    for (;;) {
      if (!GetFileInformationByHandleEx(handle_.get(), kind, buffer.data(),
                                        static_cast<DWORD>(buffer.size() * sizeof(std::uint64_t)))) {
        const DWORD error = GetLastError();
        if (error == ERROR_NO_MORE_FILES) return {};
        return path_error("Cannot list", path_, error);
      }
      kind = FileIdBothDirectoryInfo;
      const auto* bytes = reinterpret_cast<const unsigned char*>(buffer.data());
      for (;;) {
        const auto* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(bytes);
        // The name has no final zero and its length is in bytes. The view points into the buffer,
        // which the next query overwrites, so `take` must copy what it keeps.
        const std::wstring_view entry_name(entry->FileName, entry->FileNameLength / sizeof(wchar_t));
        if (entry_name != L"." && entry_name != L".." && !take(entry_name)) return {};
        if (entry->NextEntryOffset == 0) break;
        bytes += entry->NextEntryOffset;
      }
    }
  }

  // A folder inside this one, itself and never a link's target.
  Result<std::unique_ptr<Win32Directory>> open_sub(const std::string& name, ACCESS_MASK extra) {
    DWORD error = 0;
    Handle sub = open_in(handle_.get(), name, folder_access | extra, FILE_OPEN, nullptr, error, FILE_DIRECTORY_FILE);
    if (!sub) return path_error("Cannot open the folder", path_ / name, error);
    // FILE_DIRECTORY_FILE alone lets a link to a folder through, so the opened handle is looked at
    // before use.
    const auto attributes = attributes_of(sub.get());
    if (!attributes) return path_error("Cannot open the folder", path_ / name, GetLastError());
    if (is_link(attributes->attributes, attributes->reparse_tag)) {
      return path_error("Cannot open the folder", path_ / name, ERROR_DIRECTORY);
    }
    return std::make_unique<Win32Directory>(std::move(sub), path_ / name);
  }

  // Removes depth first: a file at once, a folder after its contents, with a Win32Directory of its
  // own for each level. A missing entry counts as removed, and a link is left and reported, which
  // keeps the folders above it too.
  Result<void> remove_tree_at(const std::string& name, int depth) {
    if (auto refused = refuse_name(name)) return *refused;
    const std::filesystem::path path = path_ / name;
    DWORD error = 0;
    // Opened as it is: a link is the link itself, and its look and removal act on this one handle.
    Handle entry = open_in(handle_.get(), name, DELETE | FILE_READ_ATTRIBUTES, FILE_OPEN, nullptr, error, 0);
    if (!entry) return is_missing(error) ? Result<void>() : path_error("Cannot remove", path, error);
    const auto attributes = attributes_of(entry.get());
    if (!attributes) return path_error("Cannot remove", path, GetLastError());
    if (is_link(attributes->attributes, attributes->reparse_tag)) return link_left(path);
    if ((attributes->attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return delete_open(entry.get(), path);
    // The count starts at 0, so folders at depths 0 to 31 are entered and one at 32 is left; files
    // at that depth are deleted above.
    if (depth >= max_tree_depth) return make_error("Left " + shown(path) + " as it is: it is nested too deeply.");
    // Closed so that the handle in `sub` is the last one held here when the folder is marked for
    // deletion.
    entry = Handle();
    auto sub = open_sub(name, DELETE);
    if (!sub) return sub.error();
    // The names are collected before the first removal, so deletions do not disturb the listing.
    auto names = sub.value()->list();
    if (!names) return names.error();
    std::optional<Error> first;
    for (const auto& child : names.value()) {
      auto removed = sub.value()->remove_tree_at(child, depth + 1);
      // One failure does not stop the others from being removed; the first is reported, and the
      // folder stays.
      if (!removed && !first) first = removed.error();
    }
    if (first) return *first;
    // Gone once this last handle closes.
    return delete_open(sub.value()->handle_.get(), path);
  }

  const Handle handle_;
  const std::filesystem::path path_;
};

}  // namespace

Result<std::unique_ptr<Directory>> open_directory(const std::filesystem::path& path) {
  auto handle = open_entry(path, "Cannot open the folder", folder_access);
  if (!handle) return handle.error();
  const auto attributes = attributes_of(handle.value().get());
  if (!attributes) return path_error("Cannot open the folder", path, GetLastError());
  // A link to a folder is no folder here, as on Linux.
  if (is_link(attributes->attributes, attributes->reparse_tag) || (attributes->attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return path_error("Cannot open the folder", path, ERROR_DIRECTORY);
  }
  return std::unique_ptr<Directory>(std::make_unique<Win32Directory>(std::move(handle).value(), path));
}

Result<void> remove_all(const std::filesystem::path& path) {
  const std::filesystem::path name = path.filename();
  if (name.empty() || name == "." || name == "..") return make_error("Cannot remove " + shown(path) + ".");
  // The folders above are the caller's to trust; from the one holding `path` on nothing is followed.
  auto parent = open_entry(path.parent_path(), "Cannot remove", folder_access);
  if (!parent) {
    // Without a parent there is nothing to remove, which is a success, as for a missing last name;
    // otherwise the error of the open is returned.
    const auto missing = entry_info(path.parent_path());
    if (missing && !missing.value()) return {};
    return parent.error();
  }
  return Win32Directory(std::move(parent).value(), path.parent_path()).remove_tree(utf8(name.native()));
}

namespace {

// Reads the file and asks about it through the one handle open_program made, so the answers
// concern the same file throughout. location() gives the system's name for it, path() the one
// asked for.
class Win32ProgramFile final : public ProgramFile {
 public:
  Win32ProgramFile(Handle handle, std::filesystem::path path) : handle_(std::move(handle)), path_(std::move(path)) {}

  const std::filesystem::path& path() const override { return path_; }
  Result<std::filesystem::path> location() override { return final_path(handle_.get(), path_); }
  Result<EntryInfo> info() override {
    auto info = info_of(handle_.get());
    if (!info) return path_error("Cannot read the metadata of", path_, GetLastError());
    return *info;
  }
  Result<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> out) override {
    // The offset goes with the call, so reads do not depend on a file position. It is split in
    // two: 0x100000002 gives Offset 2 and OffsetHigh 1.
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(out.size(), max_io));
    if (!ReadFile(handle_.get(), out.data(), chunk, &got, &at)) {
      const DWORD error = GetLastError();
      // A read past the end is an empty one, not an error. Short reads are possible too, so
      // callers go by the size returned.
      if (error == ERROR_HANDLE_EOF) return std::size_t{0};
      return path_error("Cannot read", path_, error);
    }
    return static_cast<std::size_t>(got);
  }

 private:
  const Handle handle_;
  const std::filesystem::path path_;
};

}  // namespace

// FILE_FLAG_BACKUP_SEMANTICS is absent, so a folder cannot be opened here at all. What does open
// may still be a device or a link, which the checks below refuse.
Result<std::unique_ptr<ProgramFile>> open_program(const std::filesystem::path& path) {
  auto name = extended_path(path);
  if (!name) return name.error();
  // Shared for reading alone: while it is open no one can write, replace,
  // rename or delete it, and an open for writing that exists already fails this one.
  Handle handle(CreateFileW(name.value().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!handle) return path_error("Cannot open", path, GetLastError());
  if (!is_disk_file(handle.get())) return make_error("Not a regular file: " + shown(path) + ".");
  const auto attributes = attributes_of(handle.get());
  if (!attributes) return path_error("Cannot open", path, GetLastError());
  if (is_link(attributes->attributes, attributes->reparse_tag)) return path_error("Cannot open", path, ERROR_CANT_ACCESS_FILE);
  return std::unique_ptr<ProgramFile>(std::make_unique<Win32ProgramFile>(std::move(handle), path));
}

}  // namespace qm::os::win32
