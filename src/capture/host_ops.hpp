// The recording host as the request handler sees it: one call per host
// operation. Each runs on the request's blocking task and may wait.
#pragma once

#include <filesystem>
#include <string>

#include "capture/records.hpp"
#include "capture/state.hpp"
#include "common/json.hpp"
#include "common/result.hpp"
#include "os/os.hpp"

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
  virtual Result<std::filesystem::path> resolve_meeting_helper(CaptureState& context) = 0;
  // The new binding.
  virtual Result<RecordingBinding> allocate_recording(CaptureState& context, const AllocationTicket& ticket) = 0;
  // {sessionId, tracks}
  virtual Result<json::Value> start_recording(CaptureState& context, const RecordingBinding& binding,
                                              const StartScope& scope) = 0;
  // The rest answer a recording snapshot.
  virtual Result<json::Value> pause_recording(CaptureState& context, const RecordingBinding& binding) = 0;
  virtual Result<json::Value> resume_recording(CaptureState& context, const RecordingBinding& binding) = 0;
  virtual Result<json::Value> heartbeat_recording(CaptureState& context, const RecordingBinding& binding) = 0;
  virtual Result<json::Value> end_recording(CaptureState& context, const RecordingBinding& binding, EndKind kind,
                                            const std::string& reason) = 0;
  virtual Result<json::Value> retire_native_owner(CaptureState& context, const RecordingBinding& binding) = 0;
};

// The program's recording host, with the real helper.
std::shared_ptr<RecordingHostOps> make_recording_host_ops(std::shared_ptr<os::Os> os);

}  // namespace qm::capture
