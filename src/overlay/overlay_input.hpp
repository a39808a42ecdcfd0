// The one argument of the overlay page's command, read strictly: unknown keys
// and wrong types are refused before the command runs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/json.hpp"
#include "common/result.hpp"

namespace qm::overlay {

struct OverlayInput {
  std::uint8_t version = 0;
  std::string command;
  std::optional<std::string> session_id;
  std::optional<std::uint64_t> controller_epoch;
  std::optional<double> width;
  std::optional<double> height;
  std::optional<std::string> request_id;
  std::optional<std::string> actor_id;
  std::optional<std::string> project_id;
  std::optional<bool> opt_in;
};

// `version` and `command` required; every other key may be missing or null.
// The error names what is wrong.
Result<OverlayInput> decode_overlay_input(const json::Value& value);

}  // namespace qm::overlay
