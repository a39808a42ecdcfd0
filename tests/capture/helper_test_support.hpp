// Pieces shared by the tests of the recording helper and its lines.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "capture/helper_process.hpp"
#include "os/os.hpp"

namespace qm::capture::testing {

inline constexpr const char* test_session = "0f8fad5b-d9cb-469f-a165-70867728950e";
inline const std::string test_scope(64, 'c');

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qm-helper-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_text(const std::filesystem::path& path, const std::string& text, bool executable = false) {
  std::ofstream(path, std::ios::binary) << text;
  if (executable) ::chmod(path.c_str(), 0755);
}

// A program's file opened for launch_native_capture; throws when it cannot be.
inline std::unique_ptr<os::ProgramFile> open_program(os::Os& os, const std::filesystem::path& path) {
  auto opened = os.open_program(path);
  if (!opened) throw std::runtime_error(opened.error().message);
  return std::move(opened).value();
}

// Polls until `done` holds or `bound` of real time passes.
template <class Done>
bool eventually(Done done, std::chrono::milliseconds bound = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// The next event line of a live helper; nullopt once disconnected or after 20 s.
inline std::optional<std::string> next_line(HelperProcess& helper) {
  std::optional<std::string> line;
  bool over = false;
  eventually([&] {
    auto taken = helper.try_receive_line();
    if (taken.kind == HelperLineReceiver::Kind::Line) line = std::move(taken.line);
    over = taken.kind == HelperLineReceiver::Kind::Disconnected;
    return line || over;
  });
  return line;
}

}  // namespace qm::capture::testing
