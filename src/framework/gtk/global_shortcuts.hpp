// The GTK backend's global shortcuts: passive key grabs on the X root window,
// whose key events GDK hands to a filter on the main thread.
#pragma once

#include <memory>

#include "framework/app.hpp"

namespace qm::fw::gtk_backend {

class DesktopShortcuts : public GlobalShortcuts {
 public:
  // Main thread: gives every grab back and reports nothing more. Also when the
  // service goes away.
  virtual void close() = 0;
};

// Main thread, on GDK's default display. Without an X11 display every
// registration fails.
std::shared_ptr<DesktopShortcuts> make_desktop_shortcuts(std::weak_ptr<AppHandle> app, ShortcutHandler handler);

}  // namespace qm::fw::gtk_backend
