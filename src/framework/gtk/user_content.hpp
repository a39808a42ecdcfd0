// What a webview runs in its pages besides their own scripts.
#pragma once

#include <string>
#include <vector>

#include <webkit2/webkit2.h>

#include "framework/gtk/gobject_ptr.hpp"

namespace qm::fw::gtk_backend {

// The initialization scripts, top frame only, at document start, in order. The
// command bridge adds its own script world and message handler here.
GObjectPtr<WebKitUserContentManager> make_user_content(const std::vector<std::string>& initialization_scripts);

}  // namespace qm::fw::gtk_backend
