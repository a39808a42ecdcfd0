// The web context every window of one application shares: its data folders and
// the local asset origin.
#pragma once

#include <string>
#include <vector>

#include <webkit2/webkit2.h>

#include "framework/app.hpp"
#include "framework/gtk/gobject_ptr.hpp"
#include "os/os.hpp"

namespace qm::fw::gtk_backend {

// Site data, cache and cookies persist under the application's local data
// folder, which is made owner-only first, together with its config folder.
// Without a known data folder WebKit's defaults apply.
GObjectPtr<WebKitWebContext> make_web_context(os::Os& os, const std::string& identifier, AssetResolver assets);

// The local HTML pages this view is served carry a Link header that has the
// engine connect to these origins (checked ones, see preconnect_origin) ahead.
void set_preconnect(WebKitWebView* view, const std::vector<std::string>& origins);

}  // namespace qm::fw::gtk_backend
