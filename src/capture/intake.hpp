// Filing the main page's recording requests: what the overlay's page-state
// applier calls for each page read. Main thread.
#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string>

#include "capture/page_requests.hpp"
#include "capture/state.hpp"
#include "common/json.hpp"
#include "framework/app.hpp"

namespace qm::capture {

inline constexpr std::size_t unanswered_limit = 15;  // a new request is refused above this

// Files each of the page's requests while window `main` shows the trusted
// product page: duplicates replay their stored answer, a "setup.open" goes to
// the pending set-up slot, every other kind runs on a blocking task.
// `page_actor` is the account the page reported (its `actorId`), if any.
void file_capture_requests(fw::AppHandle& app, const CaptureRequests& requests,
                           const std::optional<std::string>& page_actor);

std::size_t count_open_capture_requests(const std::deque<CaptureRequestEntry>& history);
void push_capture_request_entry(std::deque<CaptureRequestEntry>& history, CaptureRequestEntry entry);

// An array of at most 50 objects {id: 36 bytes, name: at most 480 bytes}.
bool is_valid_project_list(const json::Value* projects);

}  // namespace qm::capture
