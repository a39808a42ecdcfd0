#include "capture/intake.hpp"

#include <algorithm>

#include "capture/replies.hpp"
#include "capture/requests.hpp"
#include "os/os.hpp"

namespace qm::capture {

namespace {

constexpr std::size_t id_max_bytes = 160;
constexpr std::size_t actor_id_bytes = 36;
constexpr std::size_t projects_max = 50;
constexpr std::size_t project_name_max_bytes = 480;

std::optional<Request> request_from_fields(const json::Value& id, const json::Value& type, const json::Value& payload,
                                           const json::Value& actor_id, const json::Value* intent) {
  if (!id.is_string() || !type.is_string() || !actor_id.is_string()) return std::nullopt;
  Request request{id.get<std::string>(), type.get<std::string>(), payload, actor_id.get<std::string>(), {}};
  if (intent && !intent->is_null()) {
    if (!intent->is_string()) return std::nullopt;
    request.native_intent_id = intent->get<std::string>();
  }
  return request;
}

bool list_fits(const json::Value& list) {
  if (!list.is_array() || list.empty() || list.size() > request_list_max) return false;
  auto text = json::write(list);
  return text && text.value().size() <= request_list_max_bytes;
}

bool taken_from_any_owner(const std::string& type) { return type == "interrupt" || type == "retire" || type == "stop"; }

bool owner_matches(const json::Value& page_state, const Request& request) {
  if (taken_from_any_owner(request.type)) return true;
  const std::string* page_actor = json::get_string(page_state, "actorId");
  return page_actor && page_actor->size() == actor_id_bytes && *page_actor == request.actor_id;
}

bool setup_taken(const CaptureShared& shared, const Request& request) {
  if (json::get_bool(request.payload, "personalDefault") != std::optional<bool>(true)) return false;
  if (!is_valid_project_list(&json::get(request.payload, "projects"))) return false;
  return !shared.pending_setup;
}

enum class Filed { Dropped, Replayed, SetupRefused, Run, SetupKept };

// One element under the bookkeeping lock. A stored answer is replayed while it is held.
Filed file_one(fw::AppHandle& app, CaptureShared& shared, const json::Value& page_state, const json::Value& element,
               const Request& request) {
  auto same_id = std::find_if(shared.history.begin(), shared.history.end(),
                              [&](const CaptureRequestEntry& entry) { return entry.id == request.id; });
  if (same_id != shared.history.end()) {
    if (same_id->answer && json::exact_equal(same_id->request, element)) {
      eval_capture_ack(app, *same_id->answer);
      return Filed::Replayed;
    }
    return Filed::Dropped;
  }
  if (count_open_capture_requests(shared.history) > unanswered_limit) return Filed::Dropped;
  if (!owner_matches(page_state, request)) return Filed::Dropped;
  while (shared.history.size() >= history_limit) {
    if (!shared.history.front().answer) return Filed::Dropped;
    shared.history.pop_front();
  }
  push_capture_request_entry(shared.history, CaptureRequestEntry{request.id, element, std::nullopt});
  if (request.type != "setup.open") return Filed::Run;
  if (!setup_taken(shared, request)) return Filed::SetupRefused;
  shared.pending_setup = PendingSetup{request, app.os().clock().monotonic_now()};
  return Filed::SetupKept;
}

}  // namespace

std::optional<Request> request_from_value(const json::Value& value) {
  if (value.is_array()) {
    if (value.size() != 5) return std::nullopt;
    return request_from_fields(value[0], value[1], value[2], value[3], &value[4]);
  }
  if (!value.is_object()) return std::nullopt;
  if (!json::check_keys(value, {"id", "type", "payload", "actorId", "nativeIntentId"})) return std::nullopt;
  if (!value.contains("payload")) return std::nullopt;
  const json::Value* intent = value.contains("nativeIntentId") ? &value["nativeIntentId"] : nullptr;
  return request_from_fields(json::get(value, "id"), json::get(value, "type"), value["payload"],
                             json::get(value, "actorId"), intent);
}

std::size_t count_open_capture_requests(const std::deque<CaptureRequestEntry>& history) {
  return static_cast<std::size_t>(
      std::count_if(history.begin(), history.end(), [](const CaptureRequestEntry& entry) { return !entry.answer; }));
}

void push_capture_request_entry(std::deque<CaptureRequestEntry>& history, CaptureRequestEntry entry) {
  history.push_back(std::move(entry));
}

bool is_valid_project_list(const json::Value* projects) {
  if (!projects || !projects->is_array() || projects->size() > projects_max) return false;
  return std::all_of(projects->begin(), projects->end(), [](const json::Value& project) {
    const std::string* id = json::get_string(project, "id");
    const std::string* name = json::get_string(project, "name");
    return project.is_object() && id && id->size() == actor_id_bytes && name &&
           name->size() <= project_name_max_bytes;
  });
}

void file_capture_requests(fw::AppHandle& app, const json::Value& page_state) {
  auto state = find_capture_state(app);
  if (!state || !is_trusted_page_origin(app)) return;
  const json::Value& list = json::get(page_state, "captureRequests");
  if (!list_fits(list)) return;
  for (const json::Value& element : list) {
    auto request = request_from_value(element);
    if (!request) continue;
    if (request->id.empty() || request->id.size() > id_max_bytes || request->actor_id.size() != actor_id_bytes) {
      continue;
    }
    Filed filed = Filed::Dropped;
    {
      auto shared = state->shared->lock();
      if (!shared) continue;
      filed = file_one(app, *shared.value(), page_state, element, *request);
    }
    if (filed == Filed::SetupRefused) {
      send_capture_ack(app, *request, make_error("Reviewed setup unavailable"));
    } else if (filed == Filed::Run) {
      run_capture_request(app, std::move(*request));
    }
  }
}

}  // namespace qm::capture
