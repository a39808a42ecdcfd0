// The desktop services of the GTK backend: the opener through GIO's default
// handler, and the Save dialog through GtkFileChooserNative.
#pragma once

#include <memory>
#include <thread>

#include "framework/gtk/main_queue.hpp"
#include "framework/services.hpp"

namespace qm::fw::gtk_backend {

struct DesktopServices {
  std::shared_ptr<Opener> opener;
  std::shared_ptr<SaveDialog> save_dialog;
};

// Dialogs go to `main_thread` through `queue`.
DesktopServices make_desktop_services(std::shared_ptr<MainQueue> queue, std::thread::id main_thread);

}  // namespace qm::fw::gtk_backend
