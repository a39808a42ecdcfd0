// The assistant's two global shortcuts: registered at setup, and each press
// turned into one action, for the overlay or for the page in window `main`.
#pragma once

#include "common/result.hpp"
#include "framework/app.hpp"
#include "shell/main_scripts.hpp"

namespace qm::shell {

// Ctrl+/ opens the assistant's chat (quick search), Ctrl+Shift+/ its voice call.
fw::Shortcut search_shortcut();
fw::Shortcut voice_shortcut();

// Main thread, once, before window `main` is built: adds the global-shortcut
// service with the key handler, then registers search, then voice; each one
// that could not be registered gets its line on standard error. An error only
// when the service cannot be added.
Result<ShortcutOutcomes> register_global_shortcuts(fw::AppHandle& app);

}  // namespace qm::shell
