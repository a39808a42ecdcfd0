// The control lines the program sends down the helper's standard input.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qm::helper {

struct ControlLine {
  std::string type;  // start, pause, resume, heartbeat, stop
  std::string scope;
  std::string session_id;
  bool explicit_request = false;
};

// An object of exactly the keys type, scope, sessionId (strings) and explicit
// (a boolean); nullopt for anything else.
std::optional<ControlLine> parse_control_line(std::string_view text);

}  // namespace qm::helper
