#include "shell/windows.hpp"

#include "config/hosts.hpp"
#include "config/window_labels.hpp"
#include "overlay/opening.hpp"

namespace qm::shell {

fw::WindowConfig main_window_config(std::vector<std::string> initialization_scripts) {
  fw::WindowConfig window;
  window.label = config::main_window;
  window.url = fw::WebviewUrl::local("index.html");
  window.title = "Quillmar";
  window.inner_size = {1440, 900};
  // The work-area fit sets the real minimum once the window is placed.
  window.min_inner_size = fw::LogicalSize{1, 1};
  window.center = true;
  window.resizable = true;
  window.visible = false;  // shown at the end of its placement
  window.initialization_scripts = std::move(initialization_scripts);
  // The splash goes on to the login page: its connection opens while the splash shows.
  window.preconnect = {config::login_origin()};
  return window;
}

fw::WindowConfig overlay_window_config() {
  fw::WindowConfig window;
  window.label = config::overlay_window;
  window.url = fw::WebviewUrl::local("tarn-overlay.html");
  window.title = "Tarn";
  window.inner_size = {366, 72};
  window.resizable = false;
  window.visible = false;
  window.transparent = true;
  window.decorations = false;
  window.always_on_top = true;
  window.focused = false;
  window.skip_taskbar = true;
  window.shadow = false;
  window.visible_on_all_workspaces = true;
  // Hidden until the assistant is wanted: no web process of its own before then.
  window.load_when_needed = true;
  // Its page holds the overlay's command: no other page may ever replace it.
  window.on_navigation = [](const fw::NavigationRequest& request) {
    return overlay::overlay_navigation_filter(request.url);
  };
  return window;
}

}  // namespace qm::shell
