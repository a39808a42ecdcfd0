// Filing the main page's recording requests: what the overlay's page-state
// applier calls for each page read. Main thread.
#pragma once

#include <cstddef>
#include <deque>
#include <optional>

#include "capture/state.hpp"
#include "common/json.hpp"
#include "framework/app.hpp"

namespace qm::capture {

inline constexpr std::size_t request_list_max = 16;
inline constexpr std::size_t request_list_max_bytes = 24'576;
inline constexpr std::size_t unanswered_limit = 15;  // a new request is refused above this

// Files each request of `page_state`'s `captureRequests` while window `main`
// shows the trusted product page: duplicates replay their stored answer, a
// "setup.open" goes to the pending set-up slot, every other kind runs on a
// blocking task. Malformed or over-limit elements are dropped without an answer.
void file_capture_requests(fw::AppHandle& app, const json::Value& page_state);

// The object {id, type, payload, actorId[, nativeIntentId]} or the array of
// exactly five; nullopt when unreadable.
std::optional<Request> request_from_value(const json::Value& value);

std::size_t count_open_capture_requests(const std::deque<CaptureRequestEntry>& history);
void push_capture_request_entry(std::deque<CaptureRequestEntry>& history, CaptureRequestEntry entry);

// An array of at most 50 objects {id: 36 bytes, name: at most 480 bytes}.
bool is_valid_project_list(const json::Value* projects);

}  // namespace qm::capture
