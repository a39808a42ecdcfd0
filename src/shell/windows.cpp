#include "shell/windows.hpp"

namespace qm::shell {

fw::WindowConfig main_window_config(std::vector<std::string> initialization_scripts) {
  fw::WindowConfig config;
  config.label = main_label;
  config.url = fw::WebviewUrl::local("index.html");
  config.title = "Quillmar";
  config.inner_size = {1440, 900};
  // The work-area fit sets the real minimum once the window is placed.
  config.min_inner_size = fw::LogicalSize{1, 1};
  config.center = true;
  config.resizable = true;
  config.visible = false;  // shown at the end of its placement
  config.initialization_scripts = std::move(initialization_scripts);
  return config;
}

fw::WindowConfig overlay_window_config() {
  fw::WindowConfig config;
  config.label = overlay_label;
  config.url = fw::WebviewUrl::local("tarn-overlay.html");
  config.title = "Tarn";
  config.inner_size = {366, 72};
  config.resizable = false;
  config.visible = false;
  config.transparent = true;
  config.decorations = false;
  config.always_on_top = true;
  config.focused = false;
  config.skip_taskbar = true;
  config.shadow = false;
  config.visible_on_all_workspaces = true;
  return config;
}

}  // namespace qm::shell
