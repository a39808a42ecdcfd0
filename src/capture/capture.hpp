// Meeting capture as the shell and the other subsystems use it: its entry in
// the registry, the main page's recording requests, the user's native
// recording gestures, the recording set-up and the stop of a running
// recording. Its texts are in messages.hpp. Main thread unless said otherwise.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"
#include "framework/app.hpp"
#include "framework/registry.hpp"

namespace qm::capture {

// Its managed state at setup, and the exit request and exit hook that end a
// running recording.
void register_subsystem(fw::Registry& registry);

// Setup's step: makes and manages the capture state unless one is managed already.
// Errors: "App resources unavailable", "App data unavailable", "App signature unavailable".
Result<void> manage_capture_state(fw::AppHandle& app);

// One element of the page's `captureRequests`, as the intake read it.
struct Request {
  std::string id;       // 1 to 160 bytes
  std::string type;
  json::Value payload;  // any JSON value, null included
  std::string actor_id;  // 36 bytes
  std::optional<std::string> native_intent_id;
};

// A readable element together with its JSON exactly as the page sent it: a
// repeat of the id must match that text to replay the stored answer.
struct PageRequest {
  Request request;
  json::Value element;
};

// The readable elements within the id and actor bounds, in the page's order;
// empty when the list is not an array of 1 to 16 elements of at most 24,576
// bytes as compact JSON.
using CaptureRequests = std::vector<PageRequest>;

// Decoded once per read of the main page's `captureRequests`.
CaptureRequests decode_capture_requests(const json::Value& list);

// Files each of the page's requests while window `main` shows the trusted
// product page: duplicates replay their stored answer, a "setup.open" goes to
// the pending set-up slot, every other kind runs on a blocking task.
// `page_actor` is the account the page reported (its `actorId`), if any.
void file_capture_requests(fw::AppHandle& app, const CaptureRequests& requests,
                           const std::optional<std::string>& page_actor);

// The user pressed the native Start control, or Resume of the active
// recording `session_id`: one-shot proof for the page's matching request,
// replacing an earlier one. Any thread; Resume needs the active recording to
// be this actor's and session's.
Result<void> record_start_gesture(fw::AppHandle& app, const std::string& intent_id, const std::string& actor_id);
Result<void> record_resume_gesture(fw::AppHandle& app, const std::string& intent_id, const std::string& actor_id,
                                   const std::string& session_id);

// Answers "Recording setup expired" and empties the slot once the pending
// set-up is older than its lifetime (180 s).
void check_setup_expiry(fw::AppHandle& app);

// {id, actorId, personalDefault: true, projects} of the pending set-up, or
// nullopt when there is none (an expired one is answered first).
std::optional<json::Value> pending_setup_view(fw::AppHandle& app);

// The overlay's choice (opt_in true, project_id or personal) or cancel
// (opt_in false). A choice stores the scope as the chosen set-up and answers
// the page with {scope, optIn: true}; a cancel answers it "Recording setup
// cancelled or expired" and gives "Explicit original setup required".
Result<void> prepare_recording_setup(fw::AppHandle& app, const std::string& request_id, const std::string& actor_id,
                                     const std::optional<std::string>& project_id, bool opt_in);

// Ends the active recording as interrupted ("Desktop app closed") on a
// blocking task, without waiting for it; the active binding stays. The exit
// request does this, and so does a change of the main page.
void stop_capture_on_exit(fw::AppHandle& app);

}  // namespace qm::capture
