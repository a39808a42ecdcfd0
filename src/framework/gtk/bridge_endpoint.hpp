// The native end of the command bridge: what one message from the bridge's
// world leads to. No toolkit types; the window carries out the action.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "common/result.hpp"
#include "framework/app_core.hpp"
#include "framework/gtk/committed_page.hpp"

namespace qm::fw::gtk_backend {

// A call of the committed document, for the bridge's gate; its outcome goes back to `document`.
struct ForwardCall {
  PageCall call;
  std::string document;
  std::uint64_t id = 0;
};
// An answer that needs no gate: the call could not be carried out.
struct ReplyNow {
  std::string document;
  std::uint64_t id = 0;
  Error error;
};
struct NoAction {};
using BridgeAction = std::variant<NoAction, ForwardCall, ReplyNow>;

// Main thread. A hello with the right key may name the committed document;
// calls of any other document are dropped, since its URL is not the window's.
BridgeAction receive_bridge_message(std::string_view text, const std::string& window_label,
                                    const std::string& invoke_key, CommittedPage& page);

}  // namespace qm::fw::gtk_backend
