#include "capture/register.hpp"

#include "capture/host.hpp"

namespace qm::capture {

void register_subsystem(fw::Registry& registry) {
  // The stop runs on a blocking task; the exit does not wait for the helper.
  registry.on_exit({"meeting capture", std::chrono::milliseconds(0), [](fw::AppHandle& app, fw::ExitDone done) {
                      stop_capture_on_exit(app);
                      done();
                    }});
}

}  // namespace qm::capture
