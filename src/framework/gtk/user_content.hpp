// What a webview runs in its pages besides their own scripts.
#pragma once

#include <string>
#include <vector>

#include <webkit2/webkit2.h>

#include "framework/gtk/gobject_ptr.hpp"

namespace qm::fw::gtk_backend {

// The command bridge first (its page-facing function, then its own end in its
// own world, where its message handler is registered), then the initialization
// scripts: all in the top frame only, at document start, in this order.
// Connect to "script-message-received::<bridge_handler>" for the bridge's messages.
GObjectPtr<WebKitUserContentManager> make_user_content(const std::string& invoke_key,
                                                       const std::vector<std::string>& initialization_scripts);

}  // namespace qm::fw::gtk_backend
