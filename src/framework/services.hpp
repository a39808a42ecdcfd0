// Desktop services that the program's own code calls: the opener (files with
// the desktop's default application, web pages with the default browser) and
// the native Save dialog.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "common/result.hpp"

namespace qm::fw {

class Window;

// True for an http or https URL: the only ones that go to a browser.
bool opens_in_browser(const std::string& url);

class Opener {
 public:
  virtual ~Opener() = default;
  // Starts the application that the desktop associates with the file's type and
  // returns once the launch itself is done; the application is not tracked.
  // An error when nothing could be started. Any thread.
  virtual Result<void> open_path(const std::filesystem::path& path) = 0;
  // Opens an http or https URL in the desktop's default browser; any other
  // scheme is refused unopened. Any thread.
  virtual Result<void> open_url(const std::string& url) = 0;
};

// Where the user chose to save: a file-system path, or a URL when the dialog
// answers with one (a location the file system cannot name).
struct SaveDestination {
  enum class Kind { Path, Url };
  Kind kind = Kind::Path;
  std::string value;
};

class SaveDialog {
 public:
  // How long ask_save_path waits for the user at most.
  static constexpr std::chrono::minutes answer_bound{30};

  virtual ~SaveDialog() = default;
  // Shows a native Save dialog on the main thread, above `parent` when it has a
  // native window (else without a parent), proposing `suggested_name`, and waits
  // for it to close. Call from a worker thread, never the main thread.
  // nullopt: the user dismissed the dialog, or the exit began (the dialog is
  // then closed, also one asked for later). An error: no answer came (the dialog
  // could not be shown, the loop ended, or the bound passed; the dialog is then
  // closed).
  virtual Result<std::optional<SaveDestination>> ask_save_path(const std::shared_ptr<Window>& parent,
                                                               const std::string& title,
                                                               const std::string& suggested_name) = 0;
};

}  // namespace qm::fw
