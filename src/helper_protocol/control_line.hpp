// The control lines the program sends down the helper's standard input: one
// JSON object a line, spoken by both sides from this one definition.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace qm::helper_protocol {

struct ControlLine {
  std::string type;  // start, pause, resume, heartbeat, stop
  std::string scope;
  std::string session_id;
  bool explicit_request = false;
};

// {"type":"<type>","scope":"<scope>","sessionId":"<id>","explicit":<true|false>}
// and a line feed. The texts go in unescaped: only checked session texts
// (identifiers, hexadecimal digests, the fixed types) ever reach here.
// Given in its nine pieces (fixed texts between the fields), valid while
// `line` lives, so that a writer sends them without joining.
std::array<std::string_view, 9> control_line_pieces(const ControlLine& line);

// An object of exactly the keys type, scope, sessionId (strings) and explicit
// (a boolean); nullopt for anything else.
std::optional<ControlLine> parse_control_line(std::string_view text);

}  // namespace qm::helper_protocol
