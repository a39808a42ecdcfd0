/*
 * Decodes one read of the main page into a PageAssistantState without ever reporting an error.
 * Each part is taken on its own, so a malformed part does not cost the others. apply_page_state
 * consumes the result and treats a missing snapshot as a reason to reset the overlay.
 */
#include "overlay/page_assistant_state.hpp"

namespace qm::overlay {

namespace {

// The integer test comes first, so 1.0 and "1" are refused.
bool is_exact_integer_one(const json::Value& value) {
  return value.is_number_integer() && value.get<std::int64_t>() == 1;
}

std::optional<CommandAck> command_ack(const json::Value& value) {
  const std::string* id = json::get_string(value, "id");
  if (!id) return std::nullopt;
  return CommandAck{*id, value};
}

}  // namespace

PageAssistantState decode_page_assistant_state(const json::Value& value) {
  PageAssistantState state;
  const json::Value& snapshot = json::get(value, "snapshot");
  if (is_exact_integer_one(json::get(snapshot, "version"))) state.snapshot = snapshot;
  if (const std::string* actor = json::get_string(value, "actorId")) state.actor_id = *actor;
  state.last_ack = command_ack(json::get(value, "lastAck"));
  const json::Value& acks = json::get(value, "commandAcks");
  // A list of 33 is ignored as a whole, not cut to 32. Within an accepted list, entries without a
  // string id are skipped one by one.
  if (acks.is_array() && !acks.empty() && acks.size() <= command_ack_limit) {
    for (const json::Value& ack : acks) {
      if (auto decoded = command_ack(ack)) state.command_acks.push_back(std::move(*decoded));
    }
  }
  state.capture_requests = capture::decode_capture_requests(json::get(value, "captureRequests"));
  const json::Value& layout = json::get(value, "nativeLayout");
  if (layout.is_object()) state.native_layout = layout;
  state.native_chat_layout = json::get(value, "nativeChatLayout");
  state.presentation = json::get(value, "presentation");
  return state;
}

}  // namespace qm::overlay
