/*
 * Opens the preview root in two steps, first the application's folder and then the root by name
 * inside it, and removes single request folders from an open root. Each step looks for a symbolic
 * link before it opens.
 */
#include "file_viewer/private_folders.hpp"

#include <cstdio>

#include "file_viewer/prepare.hpp"

namespace qm::file_viewer {
namespace {

Error link_refused(const std::filesystem::path& path) {
  Error error = make_error("Left the symbolic link " + path.string() +
                           " as it is; nothing is written or removed through it.");
  // Printed here as well as returned; the other failures of open_preview_root are only returned to
  // its caller.
  report_left(error);
  return error;
}

// A lookup that failed or found no entry counts as no link, so the open that follows decides the
// outcome.
bool is_link(const Result<std::optional<os::EntryInfo>>& info) {
  return info && info.value() && info.value()->kind == os::EntryKind::SymbolicLink;
}

}  // namespace

void report_left(const Error& error) noexcept { std::fprintf(stderr, "file viewer: %s\n", error.message.c_str()); }

Result<std::unique_ptr<os::Directory>> open_preview_root(os::Os& os, const std::filesystem::path& root, bool create) {
  const std::filesystem::path app_folder = root.parent_path();
  const std::string name = root.filename().string();
  if (create) {
    if (auto made = os.create_directories(app_folder, private_folder_mode); !made) return made.error();
  }
  if (is_link(os.entry_info(app_folder))) return link_refused(app_folder);
  auto app = os.open_directory(app_folder);
  if (!app) return app.error();
  // An existing root is fine; whatever else stands there is looked at next.
  if (create) (void)app.value()->create_directory(name, private_folder_mode);
  // Looked up through the open application folder, not by the full path, and after the creation
  // attempt, so a link that was already there is caught.
  if (is_link(app.value()->entry_info(name))) return link_refused(root);
  return app.value()->open_directory(name);
}

void remove_request_folder(os::Directory& root, const std::string& name) noexcept {
  try {
    if (auto removed = root.remove_tree(name); !removed) report_left(removed.error());
  } catch (...) {
    // Only allocation throws here; what stays is tried again at the next start.
  }
}

}  // namespace qm::file_viewer
