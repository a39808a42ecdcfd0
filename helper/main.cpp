// The recording helper. The program starts it with pipes for its standard
// input and output; the first control line is an explicit "start", and the
// helper ends as soon as its input ends (the program has let it go) or its
// output cannot be written (nobody reads it any more).
#include <cerrno>
#include <chrono>
#include <csignal>
#include <optional>
#include <string>

#include <unistd.h>

#include "event_output.hpp"
#include "helper_protocol/control_line.hpp"
#include "recording.hpp"
#include "sound_capture.hpp"

namespace qm::helper {
namespace {

using helper_protocol::parse_control_line;

constexpr std::size_t max_control_line = 4096;
constexpr auto open_bound = std::chrono::seconds(10);

// Standard input, line by line.
class ControlInput {
 public:
  // nullopt at the end of the input, on a read error or on an over-long line.
  std::optional<std::string> next() {
    for (;;) {
      const std::size_t end = buffer_.find('\n');
      if (end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return line;
      }
      if (buffer_.size() > max_control_line) return std::nullopt;
      char chunk[1024];
      const ssize_t got = ::read(STDIN_FILENO, chunk, sizeof chunk);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(got));
    }
  }

 private:
  std::string buffer_;
};

int run() {
  ControlInput input;
  const auto first_text = input.next();
  if (!first_text) return 0;
  const auto first = parse_control_line(*first_text);
  if (!first) return 2;  // no session to answer to
  EventOutput output(first->session_id);
  if (first->type != "start" || !first->explicit_request) {
    output.failure("error", "The first control must be an explicit start.");
    return 2;
  }

  const auto origin = Recording::Steady::now();
  output.state("starting");
  Recording recording(output, origin);
  auto capture = SoundCapture::open(recording, open_bound);
  if (!capture) {
    output.failure("unavailable", capture.error().message);
    return 0;
  }
  recording.begin();

  while (auto text = input.next()) {
    const auto control = parse_control_line(*text);
    if (!control || control->session_id != first->session_id || control->scope != first->scope) {
      output.failure("error", "A control line for another recording.");
      return 2;
    }
    if (control->type == "pause") {
      recording.pause();
    } else if (control->type == "resume" && control->explicit_request) {
      recording.resume();
    } else if (control->type == "heartbeat") {
      recording.heartbeat();
    } else if (control->type == "stop") {
      break;
    } else {
      output.failure("error", "An unknown control.");
      return 2;
    }
  }
  recording.end();
  return 0;
}

}  // namespace
}  // namespace qm::helper

int main() {
  // A write to a closed output fails instead of killing the helper silently.
  std::signal(SIGPIPE, SIG_IGN);
  return qm::helper::run();
}
