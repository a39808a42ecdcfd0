#include "file_viewer/native_file_viewer.hpp"

#include "file_viewer/prepare.hpp"

namespace qm::file_viewer {

void remove_left_over_previews(fw::AppHandle& app) {
  auto root = preview_root(app.os(), app.context().identifier);
  if (root) remove_request_folders(app.os(), root.value());
}

void remove_private_copies(fw::AppHandle& app) {
  if (auto state = app.state().try_get<FileState>()) {
    try {
      if (auto guard = state->data.lock()) {
        // Destroyed under the lock, their folders with them. A preparation
        // still running then finds its request gone and removes its own.
        guard.value()->current_operation.reset();
        guard.value()->kept_previews.clear();
      }
    } catch (...) {
      // What stays is removed at the next start.
    }
  }
  // Only this run's own copies: the next start removes whatever else is left
  // (a poisoned lock's, a preparation cut short by the exit).
}

fw::ExitHook private_copies_exit_hook() {
  return fw::ExitHook{"file viewer copies", std::chrono::milliseconds(0), [](fw::AppHandle& app, fw::ExitDone done) {
                        remove_private_copies(app);
                        done();
                      }};
}

fw::PageLoadHandler main_page_load_handler(fw::AppHandle& app) {
  std::weak_ptr<FileState> weak = app.state().try_get<FileState>();
  return [weak](fw::Window&, fw::PageLoadEvent event, const std::string&) {
    if (event != fw::PageLoadEvent::Committed) return;
    if (auto state = weak.lock()) main_document_committed(*state);
  };
}

}  // namespace qm::file_viewer
