/*
 * Looks at the environment first, so a switch already set stands; a failed marker lookup counts as
 * no driver.
 */
#include "framework/gtk/web_renderer.hpp"

namespace qm::fw::gtk_backend {

void choose_web_renderer(os::Environment& environment, os::Os& os, const std::filesystem::path& driver_marker) {
  if (environment.get(dmabuf_renderer_switch)) return;
  auto marker = os.entry_info(driver_marker);
  if (!marker || !marker.value()) return;
  environment.set(dmabuf_renderer_switch, "1");
}

}  // namespace qm::fw::gtk_backend
