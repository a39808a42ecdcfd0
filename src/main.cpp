// Process entry.
#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "framework/gtk/gtk_platform.hpp"
#include "os/os.hpp"
#include "shell/run.hpp"

int main(int argc, char** argv) {
  // A write to a closed pipe is an error to handle, never a reason to die.
  std::signal(SIGPIPE, SIG_IGN);
  // A later launch hands these to the running instance.
  auto platform = qm::fw::make_gtk_platform(qm::os::make_posix_os(), std::vector<std::string>(argv, argv + argc));
  std::exit(qm::shell::run(*platform));
}
