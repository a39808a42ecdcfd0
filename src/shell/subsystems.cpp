/*
 * Hands one registry to the file viewer, the overlay and capture, in that fixed order.
 */
#include "shell/subsystems.hpp"

#include "capture/capture.hpp"
#include "file_viewer/register.hpp"
#include "overlay/register.hpp"

namespace qm::shell {

void register_subsystems(fw::Registry& registry) {
  file_viewer::register_subsystem(registry);
  overlay::register_subsystem(registry);
  capture::register_subsystem(registry);
}

}  // namespace qm::shell
