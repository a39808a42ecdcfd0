#include "os/win32/win32_signature.hpp"

#include <windows.h>

#include <array>
#include <chrono>
#include <vector>

#include "os/win32/win32_process.hpp"
#include "os/win32/win32_text.hpp"

namespace qm::os::win32 {
namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

// PowerShell starts slowly on a cold machine; a run that takes longer than
// this is taken as a verifier that cannot run.
constexpr auto run_bound = 120s;
// A thumbprint is 40 digits; output far beyond that is no thumbprint.
constexpr std::size_t max_output = 64 * 1024;

bool is_white_space(wchar_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Takes in what `pipe` gives until its end or the deadline; false on the deadline.
bool drain(PipeReader& pipe, std::string* into, Steady::time_point deadline, bool& ended) {
  std::array<std::uint8_t, 4096> chunk{};
  for (;;) {
    const auto left = deadline - Steady::now();
    if (left <= Steady::duration::zero()) return false;
    const PipeRead got = pipe.read(chunk, std::min<Duration>(std::chrono::duration_cast<Duration>(left), 20ms));
    if (got.kind == PipeRead::Kind::TimedOut) return true;  // let the other pipe have its turn
    if (got.kind != PipeRead::Kind::Data) {
      ended = true;
      return true;
    }
    if (into && into->size() < max_output) into->append(reinterpret_cast<const char*>(chunk.data()), got.size);
  }
}

}  // namespace

std::optional<std::string> thumbprint_from_output(std::optional<int> exit_code, std::string_view output) {
  if (exit_code != 0) return std::nullopt;
  // Decoding replaces invalid sequences with U+FFFD.
  const std::wstring text = wide(output);
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && is_white_space(text[begin])) ++begin;
  while (end > begin && is_white_space(text[end - 1])) --end;
  std::string trimmed = utf8(std::wstring_view(text).substr(begin, end - begin));
  if (trimmed.size() != 40) return std::nullopt;
  for (const char c : trimmed) {
    if (!is_hex(c)) return std::nullopt;
  }
  return trimmed;
}

Result<std::optional<std::string>> authenticode_thumbprint(const std::filesystem::path& file) {
  std::vector<wchar_t> folder(32768);
  const UINT size = GetSystemDirectoryW(folder.data(), static_cast<UINT>(folder.size()));
  if (size == 0 || size >= folder.size()) return make_error("Windows signature verifier unavailable");
  ProcessLaunch launch;
  // Joined with the relative text as it stands, forward slashes included.
  launch.program = std::filesystem::path(std::wstring(folder.data(), size) + L"\\WindowsPowerShell/v1.0/powershell.exe");
  launch.arguments = {"-NoProfile", "-NonInteractive", "-Command", std::string(signature_script)};
  launch.environment = {{"QUILLMAR_CAPTURE_SIGNATURE_PATH", shown(file)}};
  launch.input = ChildStream::Null;
  auto started = start_process(launch);
  if (!started) return make_error("Windows signature check unavailable");
  StartedProcess& run = started.value();

  const auto deadline = Steady::now() + run_bound;
  std::string output;
  bool output_ended = false;
  bool error_ended = false;
  while (!output_ended || !error_ended) {
    const bool in_time = (output_ended || drain(*run.output, &output, deadline, output_ended)) &&
                         (error_ended || drain(*run.error, nullptr, deadline, error_ended));
    if (!in_time) {
      (void)run.child->end(Duration::zero());
      return make_error("Windows signature check unavailable");
    }
  }
  const auto left = std::chrono::duration_cast<Duration>(std::max(deadline - Steady::now(), Steady::duration::zero()));
  const auto exit = run.child->wait_for_exit(left);
  if (!exit) {
    (void)run.child->end(Duration::zero());
    return make_error("Windows signature check unavailable");
  }
  return thumbprint_from_output(exit->code, output);
}

}  // namespace qm::os::win32
