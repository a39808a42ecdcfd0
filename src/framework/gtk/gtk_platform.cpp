/*
 * Brings GTK up on demand and builds the application on it. make_gtk_platform settles the web
 * renderer before anything touches GTK and returns a platform that keeps the OS handle and the
 * arguments; its build initializes GTK, then wraps a shared App in a run object that shuts the App
 * down when it goes away.
 */
#include "framework/gtk/gtk_platform.hpp"

#include <cstdlib>
#include <string>

#include <gtk/gtk.h>

#include "framework/gtk/gtk_app.hpp"
#include "framework/gtk/web_renderer.hpp"
#include "os/environment.hpp"

namespace qm::fw {

namespace {

Result<void> init_gtk() {
  // Becomes true only after a success, so a build that failed for want of a display can be tried
  // again.
  static bool initialized = false;
  if (initialized) return {};
  // Window placement, key grabs and the pointer rely on X11 (XWayland included).
  gdk_set_allowed_backends("x11");
  // Unlike gtk_init, this returns on failure instead of ending the process.
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || display[0] == '\0') return make_error("Cannot open the X display: DISPLAY is not set.");
    return make_error(std::string("Cannot open the X display \"") + display + "\".");
  }
  initialized = true;
  return {};
}

class GtkPlatform final : public Platform {
 public:
  GtkPlatform(std::shared_ptr<os::Os> os, std::vector<std::string> argv) : os_(std::move(os)), argv_(std::move(argv)) {}

  os::Os& os() override { return *os_; }
  std::shared_ptr<os::Os> shared_os() override { return os_; }

  Result<std::unique_ptr<Application>> build(BuilderConfig config, Context context) override {
    if (auto ready = init_gtk(); !ready) return ready.error();
    auto app = std::make_shared<gtk_backend::App>(std::move(config), std::move(context), os_, argv_);
    return std::unique_ptr<Application>(std::make_unique<gtk_backend::GtkApplicationRun>(std::move(app)));
  }

 private:
  std::shared_ptr<os::Os> os_;
  std::vector<std::string> argv_;
};

}  // namespace

std::unique_ptr<Platform> make_gtk_platform(std::shared_ptr<os::Os> os, std::vector<std::string> argv) {
  // The process entry makes the platform first, before any thread of the program.
  gtk_backend::choose_web_renderer(os::process_environment(), *os);
  // os is moved only here, because the renderer choice above still uses it.
  return std::make_unique<GtkPlatform>(std::move(os), std::move(argv));
}

}  // namespace qm::fw
