// What the page in window `main` reports in each read, decoded once from the
// JSON value the read's text held. Any value decodes: what is missing or of the
// wrong type reads as absent, and keys the applier does not read are ignored.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "capture/capture.hpp"
#include "common/json.hpp"

namespace qm::overlay {

inline constexpr std::size_t command_ack_limit = 32;

// An acknowledgement with a string `id`, kept whole for the control that waits on it.
struct CommandAck {
  std::string id;
  json::Value value;
};

struct PageAssistantState {
  std::optional<json::Value> snapshot;  // only an object whose `version` is the integer 1
  std::optional<std::string> actor_id;
  std::optional<CommandAck> last_ack;
  std::vector<CommandAck> command_acks;  // empty unless the page's list holds 1 to 32
  capture::CaptureRequests capture_requests;
  std::optional<json::Value> native_layout;  // an object
  json::Value native_chat_layout;  // as the page sent it: the managed chat layout reads it
  json::Value presentation;        // any value; null when missing
};

PageAssistantState decode_page_assistant_state(const json::Value& value);

}  // namespace qm::overlay
