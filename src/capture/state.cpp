/*
 * Builds the one CaptureState, registers it with the application, and hands out ticket numbers.
 * The paths are resolved before anything is registered, so a failed set-up leaves no half-filled
 * state and can be tried again.
 */
#include "capture/state.hpp"

#include <atomic>

#include "capture/capture.hpp"
#include "capture/host.hpp"
#include "capture/messages.hpp"
#include "capture/replies.hpp"
#include "os/os.hpp"

namespace qm::capture {

std::shared_ptr<CaptureState> find_capture_state(fw::AppHandle& app) { return app.state().try_get<CaptureState>(); }

Result<void> manage_capture_state(fw::AppHandle& app) {
  // A repeated call succeeds without replacing the state that others may already hold.
  if (find_capture_state(app)) return {};
  auto resources = app.os().resource_dir();
  if (!resources) return make_error(messages::app_resources_unavailable);
  auto data = app.os().roaming_app_data_dir(app.context().identifier);
  if (!data) return make_error(messages::app_data_unavailable);
  auto executable = app.os().executable_path();
  if (!executable) return make_error(messages::app_signature_unavailable);

  auto state = std::make_shared<CaptureState>();
  state->folders = CaptureFolders{std::move(resources.value()), data.value() / "meeting-capture",
                                  std::move(executable.value())};
  // Must precede the host, which is given this sink when it is made.
  state->event_sink = std::make_shared<const EventSink>(make_event_sink(app));
  state->host = make_recording_host(app.shared_os(), state->folders, state->event_sink);
  (void)app.state().manage(std::move(state));
  return {};
}

std::uint64_t next_ticket_number() {
  // The atomic increment keeps callers on different threads from getting the same number.
  static std::atomic<std::uint64_t> counter{1};
  return counter.fetch_add(1);
}

}  // namespace qm::capture
