/*
 * Files the page's capture requests in a history that gives each remembered id at most one run.
 * file_capture_requests goes through them in order on the main thread, and file_one decides each
 * under the bookkeeping lock: replay a stored answer, drop, run, or keep as the pending setup.
 * Refusals that need an answer and actual runs happen after that lock is released.
 */
#include "capture/intake.hpp"

#include <algorithm>

#include "capture/capture.hpp"
#include "capture/messages.hpp"
#include "capture/replies.hpp"
#include "capture/requests.hpp"
#include "framework/main_thread.hpp"
#include "os/os.hpp"

namespace qm::capture {

namespace {

constexpr std::size_t projects_max = 50;
constexpr std::size_t project_name_max_bytes = 480;

// The three types that end a recording pass without an actor check, so a recording can still be
// ended after the page's actor has changed or gone.
bool taken_from_any_owner(const std::string& type) { return type == "interrupt" || type == "retire" || type == "stop"; }

bool owner_matches(const std::optional<std::string>& page_actor, const Request& request) {
  if (taken_from_any_owner(request.type)) return true;
  return page_actor && page_actor->size() == actor_id_bytes && *page_actor == request.actor_id;
}

bool setup_taken(const CaptureShared& shared, const Request& request) {
  // A missing or non-boolean value fails just as false does.
  if (json::get_bool(request.payload, "personalDefault") != std::optional<bool>(true)) return false;
  if (!is_valid_project_list(&json::get(request.payload, "projects"))) return false;
  // One setup may wait at a time; a second is refused while the first is pending.
  return !shared.pending_setup;
}

enum class Filed { Dropped, Replayed, SetupRefused, Run, SetupKept };

// One element under the bookkeeping lock. A stored answer is replayed while it is held.
Filed file_one(fw::AppHandle& app, CaptureShared& shared, const std::optional<std::string>& page_actor,
               const json::Value& element, const Request& request) {
  auto same_id = std::find_if(shared.history.begin(), shared.history.end(),
                              [&](const CaptureRequestEntry& entry) { return entry.id == request.id; });
  if (same_id != shared.history.end()) {
    // An id replays only for an identical element that has its answer. A reused id with other
    // content, or one still being worked on, is dropped.
    if (same_id->answer && json::exact_equal(same_id->request, element)) {
      eval_capture_ack(app, *same_id->answer);
      return Filed::Replayed;
    }
    return Filed::Dropped;
  }
  if (count_open_capture_requests(shared.history) > unanswered_limit) return Filed::Dropped;
  // Comes before the push, so a request with the wrong owner leaves no entry and its id stays
  // free.
  if (!owner_matches(page_actor, request)) return Filed::Dropped;
  while (shared.history.size() >= history_limit) {
    // Entries leave oldest first and only once answered; an unanswered one at the front blocks the
    // new request instead of being forgotten.
    if (!shared.history.front().answer) return Filed::Dropped;
    shared.history.pop_front();
  }
  // Recorded before it runs, so a repeat that arrives in the meantime finds the id and is not run
  // twice.
  push_capture_request_entry(shared.history, CaptureRequestEntry{request.id, element, std::nullopt});
  if (request.type != "setup.open") return Filed::Run;
  if (!setup_taken(shared, request)) return Filed::SetupRefused;
  // Keeps the request with its arrival time; the caller sends no answer for SetupKept.
  shared.pending_setup = PendingSetup{request, app.os().clock().monotonic_now()};
  return Filed::SetupKept;
}

}  // namespace

std::size_t count_open_capture_requests(const std::deque<CaptureRequestEntry>& history) {
  return static_cast<std::size_t>(
      std::count_if(history.begin(), history.end(), [](const CaptureRequestEntry& entry) { return !entry.answer; }));
}

void push_capture_request_entry(std::deque<CaptureRequestEntry>& history, CaptureRequestEntry entry) {
  history.push_back(std::move(entry));
}

bool is_valid_project_list(const json::Value* projects) {
  // An empty list is valid, and so are exactly 50 projects; 51 are not.
  if (!projects || !projects->is_array() || projects->size() > projects_max) return false;
  return std::all_of(projects->begin(), projects->end(), [](const json::Value& project) {
    const std::string* id = json::get_string(project, "id");
    const std::string* name = json::get_string(project, "name");
    return project.is_object() && id && id->size() == actor_id_bytes && name &&
           name->size() <= project_name_max_bytes;
  });
}

void file_capture_requests(fw::AppHandle& app, const CaptureRequests& requests,
                           const std::optional<std::string>& page_actor) {
  fw::require_main_thread(app);
  auto state = find_capture_state(app);
  if (!state || !is_trusted_page_origin(app)) return;
  for (const PageRequest& page_request : requests) {
    Filed filed = Filed::Dropped;
    {
      auto shared = state->shared->lock();
      // A failed lock skips this request without an answer and goes on to the next.
      if (!shared) continue;
      filed = file_one(app, *shared.value(), page_actor, page_request.element, page_request.request);
    }
    if (filed == Filed::SetupRefused) {
      send_capture_ack(app, page_request.request, make_error(messages::reviewed_setup_unavailable));
    } else if (filed == Filed::Run) {
      run_capture_request(app, page_request.request);
    }
  }
}

}  // namespace qm::capture
