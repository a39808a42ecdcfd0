// One element of the page's captureRequests, as the intake decodes it and the
// request gates judge it, against a host that aborts when a request reaches it
// that the gates should have stopped. The first byte picks the recorded
// gesture; the rest is the element's JSON text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "capture/host_ops.hpp"
#include "capture/intake.hpp"
#include "capture/requests.hpp"
#include "common/clock.hpp"
#include "common/utf8.hpp"

namespace {

using namespace qm;
using namespace qm::capture;

const char* const actor_uuid = "0f8fad5b-d9cb-469f-a165-70867728950e";
const char* const project_uuid = "16fd2706-8baf-433b-82eb-8c7fada847da";
const char* const session_uuid = "6ba7b810-9dad-41d1-80b4-00c04fd430c8";
const char* const start_intent = "native-start-1";

// Time stands still: every gesture is fresh.
class StillClock final : public MonotonicClock {
 public:
  // A gesture is stamped with this same instant, so its age is always zero and expiry is never
  // what stops a request.
  MonotonicTime monotonic_now() override { return MonotonicTime(std::chrono::seconds(1)); }
  void sleep_for(Duration) override {}
  // Answers with the condition as it stands and never blocks, since a clock that does not move
  // could not reach a deadline.
  bool wait_until(std::unique_lock<std::mutex>&, std::condition_variable&, MonotonicTime,
                  const std::function<bool()>& done) override {
    return done();
  }
};

// Aborts in every build, unlike assert, which NDEBUG removes; the fuzzer reports the abort as a
// crash with its input.
void require(bool rule) {
  if (!rule) std::abort();
}

// Built anew on each call with equal contents, so the host and the prepared state compare against
// the same recording without sharing an object.
RecordingBinding active_binding() {
  return RecordingBinding{session_uuid, FlatScope{actor_uuid, "42", project_uuid, std::string("project:") + project_uuid},
                          std::string(64, 'a')};
}

// Every call is one the gates let through: it must be for the active recording.
class CheckingHost final : public RecordingHostOps {
 public:
  Result<std::filesystem::path> resolve_meeting_helper() override {
    return std::filesystem::path("/opt/helper");
  }
  Result<void> issue_ticket(std::uint64_t) override { return {}; }
  Result<RecordingBinding> allocate_recording(const AllocationTicket& ticket) override {
    // An allocation brings a ticket and no binding yet, so it is held to the active recording's
    // actor and scope. The hash is checked for its form alone, because the one in active_binding()
    // is a filler and not computed from the scope.
    require(is_uuid_text(ticket.scope.actor_id) && ticket.scope.actor_id == actor_uuid);
    require(is_sha256_text(ticket.scope_sha256));
    require(flat_scope_eq(ticket.scope, active_binding().scope));
    return active_binding();
  }
  Result<json::Value> start_recording(const RecordingBinding& binding, const StartScope& scope) override {
    require(binding_eq(binding, active_binding()));
    // Both flags come from the request, so a start that lacks either must have been refused before
    // it got here.
    require(scope.provider_setup_complete && scope.explicit_user_gesture);
    return json::Value{{"sessionId", binding.session_id}};
  }
  Result<json::Value> pause_recording(const RecordingBinding& binding) override { return bound(binding); }
  Result<json::Value> resume_recording(const RecordingBinding& binding) override {
    return bound(binding);
  }
  Result<json::Value> heartbeat_recording(const RecordingBinding& binding) override {
    return bound(binding);
  }
  Result<json::Value> end_recording(const RecordingBinding& binding, EndKind,
                                    const std::string&) override {
    return bound(binding);
  }
  Result<json::Value> retire_native_owner(const RecordingBinding& binding) override {
    return bound(binding);
  }
  bool recording_running() override { return false; }
  void wait_for_recording_end(Duration) override {}

 private:
  // The common check of the calls that carry nothing but a binding to judge: session, scope and
  // hash must be those of the active recording.
  static Result<json::Value> bound(const RecordingBinding& binding) {
    require(binding_eq(binding, active_binding()));
    return json::Value{{"state", "recording"}};
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static StillClock clock;
  // Must come first: with no bytes there is no gesture byte to read, and size - 1 would wrap.
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  auto element = json::read(text);
  // Text that is not JSON, or JSON that does not decode to a request, is an ordinary outcome and
  // ends the run without a finding.
  if (!element) return 0;
  auto request = request_from_value(element.value());
  if (!request) return 0;

  // Made anew for each input, so a used-up gesture or other change does not carry over and a crash
  // can be repeated from its input alone.
  CaptureState state;
  state.host = std::make_shared<CheckingHost>();
  {
    // The lock is held for this block alone and is free again when the request is decided.
    auto shared = state.shared->lock();
    CaptureShared& s = *shared.value();
    const RecordingBinding binding = active_binding();
    // The chosen setup, the active recording and the lease all name the same binding, so a request
    // that matches it can get through to the host and be checked there.
    s.chosen_setup = binding.scope;
    s.active_binding = binding;
    s.lease = StartLease{start_intent, binding};
    // Just the lowest bit counts: 0x01 gives a "resume" gesture tied to the recording, 0x00 a
    // "start" gesture with no binding.
    const bool resume = (data[0] & 1) != 0;
    s.gesture = LocalGesture{start_intent, actor_uuid, resume ? "resume" : "start",
                             resume ? std::optional<RecordingBinding>(binding) : std::nullopt, clock.monotonic_now()};
  }
  auto answer = decide_capture_request(state, clock, *request);
  if (answer) {
    // Whatever the answer holds, it has to be writable as JSON text.
    require(json::write(answer.value()).ok());
  } else {
    const std::string& reason = answer.error().message;
    // A refusal needs a reason that is not empty and is valid UTF-8, even when the request's own
    // strings are odd.
    require(!reason.empty() && is_scalar_utf8(reason));
  }
  // An allocate uses the gesture up whatever its outcome.
  require(request->type != "allocate" || !state.shared->lock().value()->gesture);
  return 0;
}
