#include "capture/capture.hpp"

#include "capture/host.hpp"
#include "capture/state.hpp"

namespace qm::capture {

void register_subsystem(fw::Registry& registry) {
  registry.on_setup(fw::SetupStage::ManagedState, manage_capture_state);
  // The stop goes to a blocking task; the exit hook below waits for it, bounded.
  registry.on_exit_request(fw::ExitStage::EndWork, stop_capture_on_exit);
  // The exit request starts the stop; the exit then waits a
  // bounded time for it, so that the helper is gone and the recovery record
  // says "interrupted" before the process ends. The bound covers a helper that
  // no longer reads its controls (the stop line's own 2 s bound, then the kill).
  constexpr std::chrono::milliseconds bound{5000};
  registry.on_exit({"meeting capture", bound, [bound](fw::AppHandle& app, fw::ExitDone done) {
                      finish_capture_on_exit(app, std::move(done), bound);
                    }});
}

}  // namespace qm::capture
