// The desktop services of the GTK backend: the opener through GIO's default
// handlers (of a file's type, of a URL's scheme), and the Save dialog through
// GtkFileChooserNative.
#pragma once

#include <functional>
#include <memory>
#include <thread>

#include "framework/gtk/main_queue.hpp"
#include "framework/services.hpp"

namespace qm::fw::gtk_backend {

struct DesktopServices {
  std::shared_ptr<Opener> opener;
  std::shared_ptr<SaveDialog> save_dialog;
  // Main thread, when the exit begins: open Save dialogs close as dismissed
  // (their waiters get nullopt at once), and so does every later request.
  std::function<void()> dismiss_dialogs;
};

// Dialogs go to `main_thread` through `queue`.
DesktopServices make_desktop_services(std::shared_ptr<MainQueue> queue, std::thread::id main_thread);

}  // namespace qm::fw::gtk_backend
