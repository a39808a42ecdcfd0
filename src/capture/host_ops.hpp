// The recording host as the request handler and the exit see it: one call
// per host operation. Each runs on a blocking task and may wait.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "capture/records.hpp"
#include "common/clock.hpp"
#include "common/json.hpp"
#include "common/result.hpp"

namespace qm::capture {

// Issued by validate_capture_scope, used up by allocate_recording.
struct AllocationTicket {
  FlatScope scope;
  std::string scope_sha256;
  MonotonicTime issued_at{};
  std::uint64_t number = 0;
};

// What a start request proved, handed to start_recording.
struct StartScope {
  std::string actor_id;
  std::string scope_sha256;
  std::optional<std::string> organization_id;
  std::optional<std::string> project_id;
  bool provider_setup_complete = false;
  bool explicit_user_gesture = false;
};

enum class EndKind { Stopped, Interrupted };

class RecordingHostOps {
 public:
  virtual ~RecordingHostOps() = default;

  // The helper's path, or why meeting capture is unavailable here.
  virtual Result<std::filesystem::path> resolve_meeting_helper() = 0;
  // Makes `number` the one ticket that the next allocate accepts.
  virtual Result<void> issue_ticket(std::uint64_t number) = 0;
  // The new binding.
  virtual Result<RecordingBinding> allocate_recording(const AllocationTicket& ticket) = 0;
  // {sessionId, tracks}
  virtual Result<json::Value> start_recording(const RecordingBinding& binding, const StartScope& scope) = 0;
  // The rest answer a recording snapshot.
  virtual Result<json::Value> pause_recording(const RecordingBinding& binding) = 0;
  virtual Result<json::Value> resume_recording(const RecordingBinding& binding) = 0;
  virtual Result<json::Value> heartbeat_recording(const RecordingBinding& binding) = 0;
  virtual Result<json::Value> end_recording(const RecordingBinding& binding, EndKind kind,
                                            const std::string& reason) = 0;
  virtual Result<json::Value> retire_native_owner(const RecordingBinding& binding) = 0;

  // A recording is starting, recording or paused.
  virtual bool recording_running() = 0;
  // Waits until no recording runs any more, at most `bound` on the OS clock.
  virtual void wait_for_recording_end(Duration bound) = 0;
};

}  // namespace qm::capture
