/*
 * Turns the messages of one window's bridge into orders to its sink, keeping admitted calls in a
 * queue until their arguments are complete. An envelope passes from receive through the gate into
 * the queue; its parts then reach receive_part, which pulls another, runs the call or refuses it.
 * Pulls are sent for the head alone.
 */
#include "framework/gtk/bridge_endpoint.hpp"

#include <algorithm>
#include <cstdio>

namespace qm::fw::gtk_backend {

BridgeEndpoint::BridgeEndpoint(std::string window_label, std::string invoke_key)
    : window_label_(std::move(window_label)), invoke_key_(std::move(invoke_key)) {}

void BridgeEndpoint::receive(std::string_view text, CommittedPage& page, BridgeSink& sink) {
  BridgeMessage message = parse_bridge_message(text);
  if (auto* hello = std::get_if<BridgeHello>(&message)) {
    if (hello->key == invoke_key_) page.hello(hello->document);
    forget_stale(page, sink);
    return;
  }
  if (auto* junk = std::get_if<BridgeJunk>(&message)) {
    std::fprintf(stderr, "command bridge: dropped %s\n", junk->reason.c_str());
    return;
  }
  if (auto* refusal = std::get_if<BridgeRefusal>(&message)) {
    return sink.refuse(refusal->document, refusal->id, make_error(refusal->reason));
  }
  auto& call = std::get<BridgeCall>(message);
  // Sent by a document that is no longer the committed one (say from its pagehide).
  if (!page.is_current(call.document)) return;
  // Where size_t has 32 bits, a plain cast would make 4294967301 a 5 and show the gate a tiny
  // call; the clamp gives it SIZE_MAX.
  PageCallEnvelope envelope{window_label_, call.top_frame, std::move(call.key), std::move(call.command),
                            static_cast<std::size_t>(std::min<std::uint64_t>(call.size, SIZE_MAX))};
  auto admitted = sink.admit(envelope);
  if (!admitted) return sink.refuse(call.document, call.id, admitted.error());
  Awaiting awaiting{std::move(call.document), call.id, std::move(admitted.value()), {}};
  awaiting.args.reserve(envelope.args_size);  // within the bound: the gate checked it
  queue_.push_back(std::move(awaiting));
  // With others ahead, the pull is left to next() or forget_stale().
  if (queue_.size() == 1) sink.pull(queue_.front().document, queue_.front().id);
}

bool BridgeEndpoint::awaits(std::string_view document, std::uint64_t id) const {
  return !queue_.empty() && queue_.front().document == document && queue_.front().id == id;
}

void BridgeEndpoint::receive_part(BridgePart part, CommittedPage& page, BridgeSink& sink) {
  if (!awaits(part.document, part.id)) return;
  if (!page.is_current(part.document)) return forget_stale(page, sink);
  Awaiting& head = queue_.front();
  // Counts bytes, whereas the envelope announced UTF-16 units. The subtraction cannot wrap, since
  // args never grows past the bound.
  if (part.text.size() > max_call_args_bytes - head.args.size()) {
    sink.refuse(head.document, head.id, make_error(oversize_text));
    return next(sink);
  }
  head.args += part.text;
  if (!part.last) return sink.pull(head.document, head.id);
  // `head` refers into the queue, so its entry is popped only after the sink returns.
  sink.run(std::move(head.call), std::move(head.args), head.document, head.id);
  next(sink);
}

void BridgeEndpoint::forget_stale(const CommittedPage& page, BridgeSink& sink) {
  if (queue_.empty()) return;
  // Copied, as the erasure may destroy the head. With A1, B1 queued and B current, A1 goes and B1
  // is pulled; a surviving head already has its pull out.
  const std::string head = queue_.front().document;
  const std::uint64_t head_id = queue_.front().id;
  std::erase_if(queue_, [&](const Awaiting& awaiting) { return !page.is_current(awaiting.document); });
  if (!queue_.empty() && !(queue_.front().document == head && queue_.front().id == head_id)) {
    sink.pull(queue_.front().document, queue_.front().id);
  }
}

void BridgeEndpoint::next(BridgeSink& sink) {
  queue_.pop_front();
  if (!queue_.empty()) sink.pull(queue_.front().document, queue_.front().id);
}

}  // namespace qm::fw::gtk_backend
