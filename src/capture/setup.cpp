/*
 * Carries a pending set-up request from the overlay's view of it to a choice, a cancel or its
 * expiry. Each way out empties the slot under the lock and takes the request along, so that the
 * answer is sent only after the lock is released. An accepted choice also leaves its decoded scope
 * in chosen_setup, which a later allocate must match. Expiry is noticed when these functions run,
 * not by a timer here.
 */
#include "capture/setup.hpp"

#include "capture/capture.hpp"
#include "capture/messages.hpp"
#include "capture/replies.hpp"
#include "capture/state.hpp"
#include "os/os.hpp"

namespace qm::capture {

namespace {

// Inclusive: a set-up filed at 20 s is still alive at 200 s.
bool within_lifetime(const PendingSetup& setup, MonotonicTime now) { return now - setup.filed_at <= setup_lifetime; }

// Without a project this gives the personal scope, with the actor as its only non-null field. With
// one, the project's id fills both projectId and resourceId, a pairing the scope check at allocate
// accepts.
json::Value scope_object(const std::string& actor_id, const json::Value* project) {
  if (!project) {
    return json::Value{{"actorId", actor_id}, {"organizationId", nullptr}, {"projectId", nullptr},
                       {"resourceId", nullptr}};
  }
  const json::Value& id = json::get(*project, "id");
  const json::Value* organization = project->contains("organizationId") ? &(*project)["organizationId"] : nullptr;
  return json::Value{{"actorId", actor_id},
                     {"organizationId", organization ? *organization : json::Value(nullptr)},
                     {"projectId", id},
                     {"resourceId", id}};
}

// Carries the request and its answer out of the locked section. An empty optional of this type
// means that the page gets no answer yet.
struct Taken {
  Request request;
  Result<json::Value> answer;
};

// Decides a choice or cancel under the lock. The request to answer, if any,
// is handed back so that the answer goes out after the lock is released.
Result<void> decide(CaptureShared& shared, MonotonicTime now, const std::string& request_id, const std::string& actor_id,
                    const std::optional<std::string>& project_id, bool opt_in, std::optional<Taken>& taken) {
  if (!shared.pending_setup) return make_error(messages::original_setup_unavailable);
  // A reference into the slot: both ways out copy the request into `taken` before the reset, which
  // would leave the reference dangling.
  const Request& request = shared.pending_setup->request;
  // A mismatch leaves the slot alone, so a choice made for an older request can't cancel the
  // current one.
  if (request.id != request_id || request.actor_id != actor_id) return make_error(messages::original_setup_changed);

  // A cancel and a late choice end alike: the page gets its answer, and the overlay's call returns
  // an error even when the user meant to cancel.
  if (!opt_in || !within_lifetime(*shared.pending_setup, now)) {
    taken = Taken{request, make_error(messages::recording_setup_cancelled_or_expired)};
    shared.pending_setup.reset();
    return make_error(messages::explicit_original_setup_required);
  }

  const json::Value* project = nullptr;
  if (project_id) {
    project = find_project_by_id(json::get(request.payload, "projects"), *project_id);
    // The request stays pending, so the user can still pick another project.
    if (!project) return make_error(messages::choose_an_original_available_project);
  }
  json::Value scope = scope_object(request.actor_id, project);
  // Decoded before the slot is touched and before `scope` is moved into the answer; a failure
  // leaves the request pending.
  auto decoded = decode_flat_scope(scope);
  if (!decoded) return make_error(messages::original_scope_unavailable);

  taken = Taken{request, json::Value{{"scope", std::move(scope)}, {"optIn", true}}};
  shared.pending_setup.reset();
  shared.chosen_setup = std::move(decoded).value();
  return {};
}

}  // namespace

void check_setup_expiry(fw::AppHandle& app) {
  auto state = find_capture_state(app);
  if (!state) return;
  std::optional<Request> expired;
  {
    auto shared = state->shared->lock();
    if (!shared) return;
    auto& pending = shared.value()->pending_setup;
    if (pending && !within_lifetime(*pending, app.os().clock().monotonic_now())) {
      // Moved out under the lock, so only one caller can find and answer the expired request.
      expired = std::move(pending->request);
      pending.reset();
    }
  }
  if (expired) send_capture_ack(app, *expired, make_error(messages::recording_setup_expired));
}

// Expiry runs first so that an overdue request gets its answer. The lifetime is tested again below
// because the lock was released in between and time has passed.
std::optional<json::Value> pending_setup_view(fw::AppHandle& app) {
  check_setup_expiry(app);
  auto state = find_capture_state(app);
  if (!state) return std::nullopt;
  auto shared = state->shared->lock();
  if (!shared) return std::nullopt;
  const auto& pending = shared.value()->pending_setup;
  if (!pending || !within_lifetime(*pending, app.os().clock().monotonic_now())) return std::nullopt;
  const Request& request = pending->request;
  const json::Value& payload = request.payload;
  const json::Value projects =
      payload.is_object() && payload.contains("projects") ? payload["projects"] : json::Value(nullptr);
  return json::Value{
      {"id", request.id}, {"actorId", request.actor_id}, {"personalDefault", true}, {"projects", projects}};
}

Result<void> prepare_recording_setup(fw::AppHandle& app, const std::string& request_id, const std::string& actor_id,
                                     const std::optional<std::string>& project_id, bool opt_in) {
  auto state = find_capture_state(app);
  if (!state) return make_error(messages::native_setup_unavailable);
  std::optional<Taken> taken;
  Result<void> outcome;
  {
    auto shared = state->shared->lock();
    if (!shared) return make_error(messages::native_setup_unavailable);
    outcome = decide(*shared.value(), app.os().clock().monotonic_now(), request_id, actor_id, project_id, opt_in,
                     taken);
  }
  // The answer to the page and the result for the overlay are separate: a cancel sends the first
  // and still returns an error.
  if (taken) send_capture_ack(app, taken->request, taken->answer);
  return outcome;
}

// The result points into `projects` and is valid only while that value lives unchanged. Elements
// that are not objects or lack a string id are skipped.
const json::Value* find_project_by_id(const json::Value& projects, std::string_view id) {
  if (!projects.is_array()) return nullptr;
  for (const json::Value& project : projects) {
    const std::string* project_id = json::get_string(project, "id");
    if (project.is_object() && project_id && *project_id == id) return &project;
  }
  return nullptr;
}

}  // namespace qm::capture
