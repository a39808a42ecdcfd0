// Process entry.
#include <csignal>
#include <cstdlib>

#include "framework/gtk/gtk_platform.hpp"
#include "os/os.hpp"
#include "shell/run.hpp"

int main() {
  // A write to a closed pipe is an error to handle, never a reason to die.
  std::signal(SIGPIPE, SIG_IGN);
  auto platform = qm::fw::make_gtk_platform(qm::os::make_posix_os());
  std::exit(qm::shell::run(*platform));
}
