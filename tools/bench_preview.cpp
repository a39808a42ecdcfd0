// Times the preparation of a 64 MiB preview (strict base64 decoding and the
// owner-only write into a new request folder) against the standard tools
// doing the same work on the same disk: `base64 -d < in > out`.
//
//   bench_preview [folder [rounds]]     (default: the current folder, 5 rounds)
#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/base64.hpp"
#include "file_viewer/file_state.hpp"
#include "file_viewer/payload.hpp"
#include "file_viewer/prepare.hpp"
#include "os/os.hpp"

// Measures both sides on the same random data, encoded once and kept both in memory and as an
// input file. Each round first times the in-process preparation, which starts from the string in
// memory, then a child process that reads the input file and writes an output file. A round counts
// only if both results have the full decoded size; otherwise the program ends with 1. The medians
// over the rounds give the final throughput and ratio.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* request_id = "0f8fad5b-d9cb-469f-a165-70867728950e";

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Takes its own copy, so sorting leaves the caller's order alone. An even count averages the two
// middle values: with 4 values, those at indices 1 and 2. The list must not be empty, which main
// ensures by running at least one round.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

bool write_all(const std::filesystem::path& path, const std::string& text) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  // fclose comes first so the file is closed even after a short write, and because buffered data
  // may fail to reach the disk only at this point.
  return std::fclose(file) == 0 && written;
}

// base64 -d < in > out, without a shell; the seconds it took, or a negative value.
double time_base64_tool(const std::filesystem::path& in, const std::filesystem::path& out) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, in.c_str(), O_RDONLY, 0);
  // O_EXCL makes the open fail if the output already exists, so the caller has to remove it before
  // each run.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  char tool[] = "base64";
  char decode[] = "-d";
  char* argv[] = {tool, decode, nullptr};
  // The clock starts before the spawn and is read after waitpid, so the time includes starting and
  // ending the process.
  const auto start = Clock::now();
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, "base64", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return seconds_since(start);
}

}  // namespace

int main(int argc, char** argv) {
  namespace fv = qm::file_viewer;
  const std::filesystem::path folder = std::filesystem::absolute(argc > 1 ? argv[1] : ".") / "bench-preview";
  // atoi gives 0 for text that is not a number, and max raises that to one round.
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  auto os = qm::os::make_posix_os();

  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  std::filesystem::create_directories(folder);
  std::vector<std::uint8_t> bytes(fv::max_decoded_bytes);
  if (!os->random_bytes(bytes)) return 1;
  const std::string text = qm::base64_encode(bytes);
  bytes = {};
  const auto in = folder / "in.b64";
  const auto out = folder / "out.bin";
  if (!write_all(in, text)) {
    std::fprintf(stderr, "cannot write %s\n", in.c_str());
    return 1;
  }

  std::printf("64 MiB file, %zu base64 characters, in %s\n", text.size(), folder.c_str());
  std::vector<double> native_times, tool_times;
  for (int round = 1; round <= rounds; ++round) {
    auto state = std::make_shared<fv::FileState>();
    state->data.lock().value()->current_operation.emplace(request_id, "preview");
    // The call is given a string to consume, so each round copies the text before the clock
    // starts.
    std::string copy = text;
    const auto start = Clock::now();
    auto prepared = fv::prepare_native_file(*os, std::move(copy), request_id, "bench.bin", *state, folder / "previews");
    const double native = seconds_since(start);
    if (!prepared || std::filesystem::file_size(prepared.value()) != fv::max_decoded_bytes) {
      std::fprintf(stderr, "preparation failed: %s\n", prepared ? "wrong size" : prepared.error().message.c_str());
      return 1;
    }
    fv::release_file_operation(*state, request_id);

    std::filesystem::remove(out, ec);
    const double tool = time_base64_tool(in, out);
    if (tool < 0 || std::filesystem::file_size(out) != fv::max_decoded_bytes) {
      std::fprintf(stderr, "base64 -d failed\n");
      return 1;
    }
    std::filesystem::remove(out, ec);

    native_times.push_back(native);
    tool_times.push_back(tool);
    std::printf("round %d: prepare %.3f s, base64 -d %.3f s\n", round, native, tool);
  }
  const double native = median(native_times), tool = median(tool_times);
  // The size is fixed at 64 MiB, so 0.5 s prints as 128 MiB/s; a ratio above 1 means the
  // preparation was slower than the tool.
  std::printf("median: prepare %.3f s (%.0f MiB/s), base64 -d %.3f s (%.0f MiB/s), ratio prepare/tool %.2f\n",
              native, 64 / native, tool, 64 / tool, native / tool);
  std::filesystem::remove_all(folder, ec);
  return 0;
}
