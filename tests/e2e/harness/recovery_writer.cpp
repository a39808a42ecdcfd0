// Drives one recording's recovery records through the real OS layer, in the
// folder the client would use, one command a line on standard input:
//   allocate             the identity and the first checkpoint
//   write STATE MS       the next checkpoint
// Each command's answer is one line: "ok" or the failure's text. The first
// line out is the recovery folder.
#include <iostream>
#include <optional>
#include <sstream>
#include <string>

#include "capture/recovery.hpp"
#include "config/build_settings.hpp"
#include "os/os.hpp"

int main() {
  using namespace qm;
  auto os = os::make_posix_os();
  auto data = os->roaming_app_data_dir(build::identifier);
  if (!data) {
    std::cout << data.error().message << std::endl;
    return 1;
  }
  const auto capture_data = data.value() / "meeting-capture";
  std::cout << capture::recovery_folder(capture_data).string() << std::endl;

  const capture::RecordingBinding binding{"3f2a9c1e-7b4d-4e8a-9f60-1c2d3e4f5a6b",
                                          capture::FlatScope{"0f8fad5b-d9cb-469f-a165-70867728950e", {}, {}, {}},
                                          std::string(64, 'a')};
  std::optional<capture::RecoveryWriter> writer;
  for (std::string line; std::getline(std::cin, line);) {
    std::istringstream words(line);
    std::string command, state;
    std::uint64_t ms = 0;
    words >> command;
    Result<void> done = make_error("unknown command");
    if (command == "allocate") {
      auto made = capture::create_recovery_records(*os, capture_data, binding);
      if (made) writer = made.value();
      done = made ? Result<void>{} : Result<void>(made.error());
    } else if (command == "write" && writer && (words >> state >> ms)) {
      done = capture::write_recovery_transition(*os, *writer, state, ms);
    }
    std::cout << (done ? "ok" : done.error().message) << std::endl;
  }
  return 0;
}
