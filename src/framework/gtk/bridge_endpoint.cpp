#include "framework/gtk/bridge_endpoint.hpp"

#include <cstdio>

#include "framework/gtk/bridge.hpp"

namespace qm::fw::gtk_backend {

BridgeAction receive_bridge_message(std::string_view text, const std::string& window_label,
                                    const std::string& invoke_key, CommittedPage& page) {
  BridgeMessage message = parse_bridge_message(text);
  if (auto* hello = std::get_if<BridgeHello>(&message)) {
    if (hello->key == invoke_key) page.hello(hello->document);
    return NoAction{};
  }
  if (auto* junk = std::get_if<BridgeJunk>(&message)) {
    std::fprintf(stderr, "command bridge: dropped %s\n", junk->reason.c_str());
    return NoAction{};
  }
  if (auto* refusal = std::get_if<BridgeRefusal>(&message)) {
    return ReplyNow{refusal->document, refusal->id, make_error(refusal->reason)};
  }
  auto& call = std::get<BridgeCall>(message);
  // Sent by a document that is no longer the committed one (say from its pagehide).
  if (!page.is_current(call.document)) return NoAction{};
  PageCall page_call{window_label, call.top_frame, std::move(call.key), std::move(call.command), std::move(call.args)};
  return ForwardCall{std::move(page_call), std::move(call.document), call.id};
}

}  // namespace qm::fw::gtk_backend
