#include "capture/state.hpp"

#include <atomic>

#include "capture/host_ops.hpp"
#include "capture/messages.hpp"
#include "capture/replies.hpp"
#include "os/os.hpp"

namespace qm::capture {

std::shared_ptr<CaptureState> find_capture_state(fw::AppHandle& app) { return app.state().try_get<CaptureState>(); }

Result<void> manage_capture_state(fw::AppHandle& app) {
  if (find_capture_state(app)) return {};
  auto resources = app.os().resource_dir();
  if (!resources) return make_error(messages::app_resources_unavailable);
  auto data = app.os().roaming_app_data_dir(app.context().identifier);
  if (!data) return make_error(messages::app_data_unavailable);
  auto executable = app.os().executable_path();
  if (!executable) return make_error(messages::app_signature_unavailable);

  auto state = std::make_shared<CaptureState>();
  state->resource_dir = std::move(resources.value());
  state->data_dir = data.value() / "meeting-capture";
  state->own_executable = std::move(executable.value());
  state->event_sink = std::make_shared<const EventSink>(make_event_sink(app));
  state->host_ops = make_recording_host_ops(app.shared_os());
  (void)app.state().manage(std::move(state));
  return {};
}

std::uint64_t next_ticket_number() {
  static std::atomic<std::uint64_t> counter{1};
  return counter.fetch_add(1);
}

json::Value recording_snapshot(const LiveRecording& live) {
  return json::Value{{"version", 1},
                     {"sessionId", live.binding.session_id},
                     {"scope", scope_json(live.binding.scope)},
                     {"scopeSha256", live.binding.scope_sha256},
                     {"mode", "meeting_recording"},
                     {"state", std::string(wire_text(live.state))},
                     {"elapsedMs", live.elapsed_ms},
                     {"recordedMs", live.recorded_ms},
                     {"reason", live.reason ? json::Value(*live.reason) : json::Value(nullptr)}};
}

Result<LiveRecording*> require_same_recording(MeetingHostContents& host, const RecordingBinding& binding) {
  if (!host.live) return make_error(messages::original_recording_unavailable);
  if (!binding_eq(host.live->binding, binding)) return make_error(messages::original_recording_binding_changed);
  return &*host.live;
}

}  // namespace qm::capture
