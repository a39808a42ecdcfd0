#include "shell/subsystems.hpp"

#include "capture/capture.hpp"
#include "file_viewer/register.hpp"
#include "overlay/register.hpp"
#include "shell/page_modules.hpp"

namespace qm::shell {

void register_subsystems(fw::Registry& registry) {
  file_viewer::register_subsystem(registry);
  overlay::register_subsystem(registry);
  capture::register_subsystem(registry);
  // The meeting modules are the shell's until meeting capture registers its own.
  for (auto& module : embedded_page_modules()) registry.add_page_module(std::move(module));
}

}  // namespace qm::shell
