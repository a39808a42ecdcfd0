/*
 * Describes the live recording as JSON for the page and hands it out to callers that can name its
 * exact binding.
 */
#include "capture/recording.hpp"

#include "capture/messages.hpp"

namespace qm::capture {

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

// The pointer leads into host.live, so use it only under the host's lock and not after `live` is
// reset or replaced. The same session id with a different scope or hash is refused.
Result<LiveRecording*> require_same_recording(HostContents& host, const RecordingBinding& binding) {
  if (!host.live) return make_error(messages::original_recording_unavailable);
  if (!binding_eq(host.live->binding, binding)) return make_error(messages::original_recording_binding_changed);
  return &*host.live;
}

}  // namespace qm::capture
