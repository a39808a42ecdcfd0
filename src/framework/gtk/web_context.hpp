// The web context every window of one application shares: its data folders and
// the local asset origin.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <webkit2/webkit2.h>

#include "framework/app.hpp"
#include "framework/gtk/gobject_ptr.hpp"

namespace qm::fw::gtk_backend {

// Site data and cookies persist under `data_dir` when given; otherwise WebKit's defaults apply.
GObjectPtr<WebKitWebContext> make_web_context(const std::optional<std::filesystem::path>& data_dir,
                                              AssetResolver assets);

}  // namespace qm::fw::gtk_backend
