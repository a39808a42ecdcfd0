// Global shortcuts under a Wayland session: the desktop portal's
// GlobalShortcuts interface on the session bus. The desktop, not the program,
// owns the keys there, and it may ask the user before it binds them.
#pragma once

#include <memory>

#include "framework/gtk/global_shortcuts.hpp"

namespace qm::fw::gtk_backend {

// Main thread. Without a session bus, a portal on it or that interface, or
// when the user declines, a registration fails; nothing is grabbed instead.
std::shared_ptr<DesktopShortcuts> make_portal_shortcuts(std::weak_ptr<AppHandle> app, ShortcutHandler handler);

}  // namespace qm::fw::gtk_backend
