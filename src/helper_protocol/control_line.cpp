/*
 * Writes a control line as text pieces and reads one back; the key names in both functions must
 * stay the same.
 */
#include "helper_protocol/control_line.hpp"

#include "common/json.hpp"

namespace qm::helper_protocol {

// The views point into `line` and into literals, so nothing is copied; passing a temporary would
// leave the field pieces dangling once the statement ends.
std::array<std::string_view, 9> control_line_pieces(const ControlLine& line) {
  return {R"({"type":")", line.type, R"(","scope":")", line.scope, R"(","sessionId":")", line.session_id,
          R"(","explicit":)", line.explicit_request ? "true" : "false", "}\n"};
}

std::optional<ControlLine> parse_control_line(std::string_view text) {
  auto value = json::read_record(text, {"type", "scope", "sessionId", "explicit"});
  if (!value) return std::nullopt;
  const std::string* type = json::get_string(value.value(), "type");
  const std::string* scope = json::get_string(value.value(), "scope");
  const std::string* session_id = json::get_string(value.value(), "sessionId");
  const std::optional<bool> explicit_request = json::get_bool(value.value(), "explicit");
  // The lookups give null for a field that is not a string, so this must precede the dereferences.
  if (type == nullptr || scope == nullptr || session_id == nullptr || !explicit_request) return std::nullopt;
  return ControlLine{*type, *scope, *session_id, *explicit_request};
}

}  // namespace qm::helper_protocol
