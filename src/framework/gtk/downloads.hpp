// Downloads on WebKitGTK: the engine would save them to the user's download
// folder on its own. Each is cancelled unless the policy of the web view that
// started it gives a destination.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include <webkit2/webkit2.h>

#include "framework/page_policies.hpp"

namespace qm::fw::gtk_backend {

// Main thread: the destination of a download, or nullopt to cancel it.
using DownloadPolicy = std::function<std::optional<std::string>(const DownloadRequest& request)>;

// Once per web context.
void watch_downloads(WebKitWebContext* context);
// The policy for downloads that `view` starts; kept with the view.
void set_download_policy(WebKitWebView* view, DownloadPolicy policy);

}  // namespace qm::fw::gtk_backend
