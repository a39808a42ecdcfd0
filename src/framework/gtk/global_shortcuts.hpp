// The GTK backend's global shortcuts: passive key grabs on the X root window,
// whose key events GDK hands to a filter on the main thread; under a Wayland
// session the desktop portal's (portal_shortcuts.hpp).
#pragma once

#include <memory>

#include "framework/app.hpp"
#include "os/environment.hpp"

namespace qm::fw::gtk_backend {

class DesktopShortcuts : public GlobalShortcuts {
 public:
  // Main thread: gives every grab back and reports nothing more. Also when the
  // service goes away.
  virtual void close() = 0;
};

// A Wayland session, even when this program runs on its X11 server: key grabs
// there reach the program only while one of its own windows has the focus.
bool is_wayland_session(const os::Environment& environment);

// Main thread, on GDK's default display. A Wayland session uses the desktop
// portal and never grabs keys; otherwise, without an X11 display, every
// registration fails.
std::shared_ptr<DesktopShortcuts> make_desktop_shortcuts(std::weak_ptr<AppHandle> app, ShortcutHandler handler,
                                                         const os::Environment& environment);

}  // namespace qm::fw::gtk_backend
