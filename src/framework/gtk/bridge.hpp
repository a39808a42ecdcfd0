// The command bridge on WebKitGTK: its two scripts, its messages and its replies.
//
// A message handler in the page's main world is reachable from every frame,
// and nothing tells the UI process which frame posted. So the handler lives in
// a script world of the bridge's own, which no page script and no frame can
// reach; the bridge's end in that world is a top-frame script holding the
// invoke key. The page-facing `window.__quillmarInvoke` (main world, top frame,
// injected before everything else) hands each call to it as a CustomEvent on
// `document` whose detail is a string: strings cross worlds, objects do not.
// Every document's end picks a random nonce and announces it ("hello"); calls
// carry it, so a call or a reply can be tied to the document it belongs to.
//
// A call's envelope (command, key, frame, size) comes first and alone; the
// arguments stay in the page until the native end has admitted the call, and
// then come a part at a time, each asked for by the native end: the engine
// hands over a message's strings slowly, on the main thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "common/result.hpp"

namespace qm::fw::gtk_backend {

inline constexpr const char* bridge_world = "quillmar-bridge";
inline constexpr const char* bridge_handler = "quillmarBridge";
// UTF-16 units of arguments in one part: a few milliseconds of the engine's time.
inline constexpr std::size_t bridge_part_length = std::size_t(1) << 19;
inline constexpr std::size_t bridge_command_limit = 256;
inline constexpr std::size_t max_bridge_envelope_bytes = 4096;

// Main world, top frame, document start, first of all scripts.
std::string bridge_page_script();
// The bridge's world, top frame, document start.
std::string bridge_world_script(const std::string& invoke_key);

// A document's end of the bridge has started.
struct BridgeHello {
  std::string document;
  std::string key;
};
// A call's envelope; its arguments come later as parts.
struct BridgeCall {
  std::string document;
  std::uint64_t id = 0;
  std::string key;
  std::string command;
  std::uint64_t size = 0;  // the arguments' length in UTF-16 units
  bool top_frame = false;
};
// A piece of an admitted call's arguments, asked for with bridge_pull_script.
struct BridgePart {
  std::string document;
  std::uint64_t id = 0;
  bool last = false;
  std::string text;
};
// A call that can be answered but not carried out.
struct BridgeRefusal {
  std::string document;
  std::uint64_t id = 0;
  std::string reason;
};
// Nothing that could be answered: dropped.
struct BridgeJunk {
  std::string reason;
};
using BridgeMessage = std::variant<BridgeHello, BridgeCall, BridgeRefusal, BridgeJunk>;

// A hello or a call's envelope. Strict: unknown or duplicate keys, wrong
// types, invalid JSON and text over the envelope bound are refused. Never throws.
BridgeMessage parse_bridge_message(std::string_view text);

// The script, evaluated in the bridge's world, that asks `document` for the
// next part of call `id`'s arguments.
std::string bridge_pull_script(const std::string& document, std::uint64_t id);

// The script, evaluated in the bridge's world, that settles call `id` of
// `document`; a document with another nonce ignores it.
std::string bridge_reply_script(const std::string& document, std::uint64_t id, const Result<nlohmann::json>& outcome);

}  // namespace qm::fw::gtk_backend
