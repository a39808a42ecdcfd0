#include "shell/windows.hpp"

#include "config/hosts.hpp"
#include "config/window_labels.hpp"
#include "shell/messages.hpp"

namespace qm::shell {

fw::WindowConfig main_window_config(std::vector<std::string> initialization_scripts) {
  fw::WindowConfig window;
  window.label = config::main_window;
  window.url = fw::WebviewUrl::local("index.html");
  window.title = messages::app_name;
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

}  // namespace qm::shell
