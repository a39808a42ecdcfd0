/*
 * Turns one page request into one answer: gates check it against the proofs kept in CaptureShared,
 * and only then is the recording host called. The operations form a chain: allocate uses up a
 * gesture and leaves a lease and an active binding, start uses up that lease, and the later
 * operations must name that same active binding. Allocate keeps the lock across its host calls,
 * while the bound operations give it up first. Failures travel as error results, and a thrown
 * exception is turned into one before the answer is sent.
 */
#include "capture/requests.hpp"

#include <chrono>
#include <memory>

#include "capture/messages.hpp"
#include "capture/replies.hpp"
#include "framework/main_thread.hpp"
#include "os/os.hpp"

namespace qm::capture {

namespace {

constexpr auto gesture_lifetime = std::chrono::seconds(60);

// Accepts 1 to 19 decimal digits with at least one that is not zero: "007" passes, while "", "000"
// and "-5" fail.
bool is_organization_id(const std::string& text) {
  if (text.empty() || text.size() > 19) return false;
  bool nonzero = false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    nonzero = nonzero || c != '0';
  }
  return nonzero;
}

// Two shapes pass: an actor alone, with no resource and no organization, or an actor with a
// project. A project P must be repeated in resource_id, either as P or as "project:P", and may
// then carry an organization.
bool scope_form_ok(const FlatScope& scope) {
  if (!is_uuid_text(scope.actor_id)) return false;
  if (!scope.project_id) return !scope.resource_id && !scope.organization_id;
  const std::string& project = *scope.project_id;
  if (!scope.resource_id || !is_uuid_text(project)) return false;
  if (*scope.resource_id != project && *scope.resource_id != "project:" + project) return false;
  return !scope.organization_id || is_organization_id(*scope.organization_id);
}

// An empty optional from get_bool compares unequal to true, so it counts as a no.
bool is_true(const json::Value& object, std::string_view key) {
  return json::get_bool(object, key) == std::optional<bool>(true);
}

bool string_equals(const json::Value& object, std::string_view key, const std::string& expected) {
  const std::string* text = json::get_string(object, key);
  return text && *text == expected;
}

// Reads the binding the page claims, checking only its form. Whether it is the current recording
// is settled by the caller, which compares it with active_binding.
Result<RecordingBinding> binding_from_payload(const json::Value& payload) {
  const json::Value& session = json::get(payload, "sessionId");
  const json::Value& sha = json::get(payload, "scopeSha256");
  if (!session.is_string() || !sha.is_string()) return make_error(messages::original_binding_required);
  auto scope = decode_flat_scope(json::get(payload, "scope"));
  if (!scope) return make_error(messages::original_binding_required);
  return RecordingBinding{session.get<std::string>(), std::move(scope.value()), sha.get<std::string>()};
}

// Null or missing: no organization; a string: itself; anything else: its JSON text.
Result<std::optional<std::string>> readiness_organization(const json::Value& value) {
  if (value.is_null()) return std::optional<std::string>{};
  if (value.is_string()) return std::optional<std::string>{value.get<std::string>()};
  auto text = json::write(value);
  if (!text) return text.error();
  return std::optional<std::string>{text.value()};
}

// The readiness object must repeat the session, actor, scope hash, resource and organization of
// the binding, so readiness obtained for another recording does not pass. The two flags in the
// last step are read from the payload itself, not from serverReady.
bool server_ready(const json::Value& payload, const RecordingBinding& binding) {
  const json::Value& ready = json::get(payload, "serverReady");
  const FlatScope& scope = binding.scope;
  if (!string_equals(ready, "type", "meeting_capture_ready")) return false;
  if (!string_equals(ready, "session_id", binding.session_id)) return false;
  if (!string_equals(ready, "actor_id", scope.actor_id)) return false;
  if (!string_equals(ready, "scope_sha256", binding.scope_sha256)) return false;
  const json::Value& resource = json::get(ready, "resource");
  if (scope.project_id) {
    if (!string_equals(resource, "type", "project") || !string_equals(resource, "id", *scope.project_id)) return false;
  } else {
    if (!string_equals(resource, "type", "general") || !json::get(resource, "id").is_null()) return false;
  }
  // A number is compared by its text, so 42 equals a scope organization of "42"; null equals a
  // scope without one.
  auto organization = readiness_organization(json::get(ready, "organization_id"));
  if (!organization || organization.value() != scope.organization_id) return false;
  return is_true(payload, "providerSetupComplete") && is_true(payload, "explicitUserGesture");
}

// A helper that cannot be found is still a successful answer: `available` is false and the
// lookup's error text becomes `reason`.
Result<json::Value> availability(const Result<std::filesystem::path>& helper) {
  const bool available = helper.ok();
  json::Value value{{"version", 1},
                    {"available", available},
                    {"platform", "windows"},
                    {"systemAudio", available},
                    {"microphone", available},
                    {"reason", available ? json::Value(nullptr) : json::Value(helper.error().message)}};
  // A reason that is not valid UTF-8 (a path, say) could not reach the page.
  if (!json::write(value)) return make_error(messages::native_availability_unavailable);
  return value;
}

using Guard = PoisonableMutex<CaptureShared>::Guard;

// Runs with the caller's lock held throughout, host calls included, so no other request can change
// the gesture, lease or binding midway.
Result<json::Value> allocate(CaptureState& state, CaptureShared& shared, MonotonicTime now, const Request& request) {
  // The gesture is spent before the other checks, so a request that fails further down needs a new
  // press of the control. Passing no binding demands a gesture that carries none.
  if (auto taken = take_local_gesture(shared, request, "start", std::nullopt, now); !taken) return taken.error();
  auto scope = decode_flat_scope(json::get(request.payload, "scope"));
  if (!scope) return make_error(messages::exact_original_scope_required);
  // The scope must equal the one picked in the overlay. That choice is only compared here, not
  // cleared.
  if (!shared.chosen_setup || !flat_scope_eq(*shared.chosen_setup, scope.value()) ||
      scope.value().actor_id != request.actor_id || !is_true(request.payload, "explicitUserGesture")) {
    return make_error(messages::original_actor_and_explicit_start_required);
  }
  const std::string* sha = json::get_string(request.payload, "scopeSha256");
  if (!sha) return make_error(messages::original_scope_hash_required);
  auto ticket = validate_capture_scope(*state.host, scope.value(), *sha, now);
  if (!ticket) return ticket.error();
  auto binding = state.host->allocate_recording(ticket.value());
  if (!binding) return binding.error();
  // Written only once the host has allocated, so an earlier failure leaves the previous lease and
  // active binding as they were.
  shared.lease = StartLease{request.native_intent_id.value_or(""), binding.value()};
  shared.active_binding = binding.value();
  return json::Value{{"sessionId", binding.value().session_id}};
}

// Takes the guard by value so that it can drop the lock before the host call. A request that
// doesn't match the lease leaves it in place, but a matching one clears it before the readiness
// check. A start that then fails readiness can't be repeated on the same lease and needs a new
// allocate.
Result<json::Value> start(CaptureState& state, Guard shared, const Request& request, const RecordingBinding& binding) {
  const StartLease probe{request.native_intent_id.value_or(""), binding};
  if (start_lease_differs(shared->lease, probe)) return make_error(messages::original_local_start_required);
  shared->lease.reset();
  if (!server_ready(request.payload, binding)) return make_error(messages::readiness_gates_required);
  const StartScope scope{binding.scope.actor_id, binding.scope_sha256, binding.scope.organization_id,
                         binding.scope.project_id, true, true};
  { Guard released = std::move(shared); }
  return state.host->start_recording(binding, scope);
}

// The host is called without the lock, so an allocate may install another binding in the meantime.
// The comparison after locking again keeps this from wiping the newer recording's binding and
// lease. When the host fails, the bookkeeping stays unchanged.
Result<json::Value> retire(CaptureState& state, const RecordingBinding& binding) {
  auto retired = state.host->retire_native_owner(binding);
  if (!retired) return retired;
  auto shared = state.shared->lock();
  if (!shared) return make_error(messages::native_owner_unavailable);
  if (binding_matches(shared.value()->active_binding, binding)) {
    shared.value()->active_binding.reset();
    shared.value()->lease.reset();
  }
  return retired;
}

// Gates shared by the requests that name an existing recording: the claimed binding must be the
// active one and belong to the requesting actor. An unknown type is refused only after these
// gates, so it may get a binding error instead.
Result<json::Value> decide_bound(CaptureState& state, Guard shared, MonotonicTime now, const Request& request) {
  auto binding = binding_from_payload(request.payload);
  if (!binding) return binding.error();
  if (!binding_matches(shared->active_binding, binding.value())) {
    return make_error(messages::original_native_recording_binding_changed);
  }
  if (binding.value().scope.actor_id != request.actor_id) return make_error(messages::original_recording_actor_changed);

  const std::string& type = request.type;
  // Start receives the guard still locked because it has to check and clear the lease.
  if (type == "start") return start(state, std::move(shared), request, binding.value());
  if (type == "resume") {
    // The gesture must be taken before the guard is released below, and it must have been made for
    // this very binding.
    if (auto taken = take_local_gesture(*shared, request, "resume", binding.value(), now); !taken) {
      return taken.error();
    }
  }
  { Guard released = std::move(shared); }  // the host may wait for minutes
  RecordingHostOps& host = *state.host;
  // Stop and interrupt both end the recording; they differ only in the end kind and the text
  // passed on.
  if (type == "stop") return host.end_recording(binding.value(), EndKind::Stopped, messages::stopped_by_user);
  if (type == "interrupt") {
    return host.end_recording(binding.value(), EndKind::Interrupted, messages::original_main_interrupted_recording);
  }
  if (type == "pause") return host.pause_recording(binding.value());
  if (type == "resume") return host.resume_recording(binding.value());
  if (type == "heartbeat") return host.heartbeat_recording(binding.value());
  if (type == "retire") return retire(state, binding.value());
  return make_error(messages::unsupported_native_recording_request);
}

}  // namespace

Result<void> take_local_gesture(CaptureShared& shared, const Request& request, const std::string& action,
                                const std::optional<RecordingBinding>& binding, MonotonicTime now) {
  std::optional<LocalGesture> gesture = std::move(shared.gesture);
  // Moving out of an optional leaves it engaged, so this reset is what empties the slot. It comes
  // before the checks, which makes even a mismatched gesture good for one try only.
  shared.gesture.reset();
  if (!gesture) return make_error(messages::use_the_native_recording_control);
  // The limit is inclusive: a gesture taken at 10 s still counts at 70 s, but not after.
  const bool fresh = now - gesture->taken_at <= gesture_lifetime;
  // Without a requested binding the gesture must have none either, so a gesture made to resume a
  // recording can't serve an allocate.
  const bool same_binding = binding ? binding_matches(gesture->binding, *binding) : !gesture->binding;
  // The request's intent id is optional, and an empty one never equals the gesture's text, so a
  // request without it fails.
  if (!fresh || request.native_intent_id != gesture->intent_id || gesture->actor_id != request.actor_id ||
      gesture->action != action || !same_binding) {
    return make_error(messages::original_local_recording_gesture_changed);
  }
  return {};
}

Result<AllocationTicket> validate_capture_scope(RecordingHostOps& host, const FlatScope& scope,
                                                const std::string& scope_sha256, MonotonicTime now) {
  // Checked first so that a malformed scope uses up no ticket number. A number the host then
  // refuses is not reused.
  if (!scope_form_ok(scope) || !is_sha256_text(scope_sha256)) {
    return make_error(messages::personal_or_project_scope_required);
  }
  const std::uint64_t number = next_ticket_number();
  if (auto issued = host.issue_ticket(number); !issued) return issued.error();
  return AllocationTicket{scope, scope_sha256, now, number};
}

// An absent lease counts as different, which is how a second start on the same allocate is
// refused.
bool start_lease_differs(const std::optional<StartLease>& lease, const StartLease& probe) {
  return !lease || lease->intent_id != probe.intent_id || !binding_eq(lease->binding, probe.binding);
}

Result<json::Value> decide_capture_request(CaptureState& state, MonotonicClock& clock, const Request& request) {
  // Answered before the lock is taken, so it works even while the lock is held or poisoned.
  if (request.type == "capabilities") return availability(state.host->resolve_meeting_helper());
  auto shared = state.shared->lock();
  if (!shared) return make_error(messages::native_recording_owner_unavailable);
  // Read after the lock is obtained, so time spent waiting for it counts towards the gesture's
  // age.
  const MonotonicTime now = clock.monotonic_now();
  if (request.type == "allocate") return allocate(state, *shared.value(), now, request);
  // Ownership of the lock moves along, whereas allocate above only borrows the data while this
  // frame keeps the guard.
  return decide_bound(state, std::move(shared.value()), now, request);
}

namespace {

// Every request gets an answer, also when something threw; a lock held while
// it unwound is poisoned from then on.
Result<json::Value> answer_of(const std::shared_ptr<CaptureState>& state, MonotonicClock& clock,
                              const Request& request) {
  if (!state) return make_error(messages::native_recording_owner_unavailable);
  try {
    return decide_capture_request(*state, clock, request);
  } catch (...) {
    return make_error(messages::native_recording_owner_unavailable);
  }
}

}  // namespace

// Runs on the calling thread and returns only after the host operation is over and the answer has
// been handed on.
void handle_native_recording_request(fw::AppHandle& app, const Request& request) {
  send_capture_ack(app, request, answer_of(find_capture_state(app), app.os().clock(), request));
}

void run_capture_request(fw::AppHandle& app, Request request) {
  fw::require_main_thread(app);
  // The task shares ownership of the capture state and the OS object, so both outlive a long host
  // call. The application is held weakly: if it is gone by the end, the answer is dropped.
  app.runtime().spawn(
      [weak = app.weak_handle(), state = find_capture_state(app), os = app.shared_os(), request = std::move(request)] {
        auto answer = answer_of(state, os->clock(), request);
        // The application is held only for the answer, never across the host's waits.
        if (auto app = weak.lock()) send_capture_ack(*app, request, answer);
      });
}

}  // namespace qm::capture
