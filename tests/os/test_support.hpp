// What the OS-layer tests need of the system they run on, for Linux and Windows alike.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string>

#ifdef _WIN32
#include <windows.h>
#include <winternl.h>

#include <vector>
#else
#include <unistd.h>

#include <csignal>
#endif

#include "os/os.hpp"

namespace qm::os::testing {

inline std::span<const std::uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::shared_ptr<Os> system_os() {
#ifdef _WIN32
  return make_win32_os();
#else
  return make_posix_os();
#endif
}

inline void set_env(const std::string& name, const std::optional<std::string>& value) {
#ifdef _WIN32
  // Empty unsets it; the C runtime passes the change on to the process's environment.
  _putenv_s(name.c_str(), value ? value->c_str() : "");
#else
  if (value) setenv(name.c_str(), value->c_str(), 1);
  else unsetenv(name.c_str());
#endif
}

// A fresh folder, removed with everything in it afterwards.
class TempFolder {
 public:
  TempFolder() {
    std::uint8_t bytes[8];
    (void)system_os()->random_bytes(bytes);
    std::string name = "qm-test-";
    for (auto b : bytes) name += "0123456789abcdef"[b & 15];
    path_ = std::filesystem::temp_directory_path() / name;
    std::filesystem::create_directory(path_);
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Makes a symbolic link; false where the system makes none (Wine 8 answers
// success and makes nothing; Windows wants a privilege or developer mode).
inline bool make_link(const std::filesystem::path& target, const std::filesystem::path& link, bool to_folder) {
  std::error_code error;
  if (to_folder) std::filesystem::create_directory_symlink(target, link, error);
  else std::filesystem::create_symlink(target, link, error);
  return !error && std::filesystem::is_symlink(std::filesystem::symlink_status(link, error));
}

// The handles (Windows) or descriptors (Linux) this process holds.
inline std::size_t open_handle_count() {
#ifdef _WIN32
  DWORD count = 0;
  if (GetProcessHandleCount(GetCurrentProcess(), &count) && count != 0) return count;
  // Wine answers 0; its list of the system's handles tells the truth.
  struct Entry {
    ULONG process;
    UCHAR type;
    UCHAR flags;
    USHORT handle;
    PVOID object;
    ACCESS_MASK access;
  };
  using Query = NTSTATUS(WINAPI*)(ULONG, PVOID, ULONG, PULONG);
  const auto query = reinterpret_cast<Query>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation")));
  constexpr ULONG system_handle_information = 16;
  std::vector<std::uint64_t> buffer(1 << 14);
  NTSTATUS status = 0;
  ULONG needed = 0;
  while ((status = query(system_handle_information, buffer.data(), static_cast<ULONG>(buffer.size() * 8), &needed)) ==
         static_cast<NTSTATUS>(0xC0000004L)) {
    buffer.resize(buffer.size() * 2);
  }
  if (status != 0) return 0;
  const ULONG total = *reinterpret_cast<const ULONG*>(buffer.data());
  const auto* entries = reinterpret_cast<const Entry*>(reinterpret_cast<const char*>(buffer.data()) + sizeof(ULONG_PTR));
  std::size_t own = 0;
  for (ULONG i = 0; i < total; ++i) own += entries[i].process == GetCurrentProcessId();
  return own;
#else
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count - 1;  // the listing's own
#endif
}

// Whether the process `id` still runs (neither ended nor, on Linux, a zombie).
inline bool process_runs(std::uint32_t id) {
#ifdef _WIN32
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, id);
  if (!process) return false;
  const bool runs = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  CloseHandle(process);
  return runs;
#else
  std::ifstream stat("/proc/" + std::to_string(id) + "/stat");
  const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  if (close == std::string::npos || close + 2 >= text.size()) return false;
  return text[close + 2] != 'Z' && text[close + 2] != 'X';
#endif
}

// Wine's ntdll tells itself by an export of its own.
inline bool under_wine() {
#ifdef _WIN32
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
#else
  return false;
#endif
}

// The test child program (tests/os/child), beside the test program.
inline std::filesystem::path test_child() {
  auto exe = system_os()->executable_path();
  return exe ? exe.value().parent_path() / QM_TEST_CHILD : std::filesystem::path(QM_TEST_CHILD);
}

}  // namespace qm::os::testing
