#include "overlay/overlay_window.hpp"

#include "config/window_labels.hpp"
#include "overlay/opening.hpp"

namespace qm::overlay {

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
    return overlay_navigation_filter(request.url);
  };
  return window;
}

}  // namespace qm::overlay
