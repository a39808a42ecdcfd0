/*
 * Provides a recording host that can't record: each operation fails at once with the same text and
 * uses none of its arguments. Callers need no special case, since they get ordinary error results.
 */
#include "capture/host_ops.hpp"

namespace qm::capture {

namespace {

constexpr const char* unavailable = "Meeting capture is not available in this build";

class UnbuiltHost final : public RecordingHostOps {
 public:
  // The availability answer turns this error into `available` false with the text as its reason,
  // so the page can learn of it before trying to record.
  Result<std::filesystem::path> resolve_meeting_helper(CaptureState&) override { return make_error(unavailable); }
  Result<RecordingBinding> allocate_recording(CaptureState&, const AllocationTicket&) override {
    return make_error(unavailable);
  }
  Result<json::Value> start_recording(CaptureState&, const RecordingBinding&, const StartScope&) override {
    return make_error(unavailable);
  }
  Result<json::Value> pause_recording(CaptureState&, const RecordingBinding&) override { return make_error(unavailable); }
  Result<json::Value> resume_recording(CaptureState&, const RecordingBinding&) override {
    return make_error(unavailable);
  }
  Result<json::Value> heartbeat_recording(CaptureState&, const RecordingBinding&) override {
    return make_error(unavailable);
  }
  Result<json::Value> end_recording(CaptureState&, const RecordingBinding&, EndKind, const std::string&) override {
    return make_error(unavailable);
  }
  Result<json::Value> retire_native_owner(CaptureState&, const RecordingBinding&) override {
    return make_error(unavailable);
  }
};

}  // namespace

// Each call makes a new object; as the class has no data, the instances are interchangeable.
std::shared_ptr<RecordingHostOps> make_recording_host_ops() { return std::make_shared<UnbuiltHost>(); }

}  // namespace qm::capture
