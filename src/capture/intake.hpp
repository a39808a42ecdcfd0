// Filing the main page's recording requests (file_capture_requests in
// capture.hpp): the history of requests and answers. Main thread.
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

std::size_t count_open_capture_requests(const std::deque<CaptureRequestEntry>& history);
void push_capture_request_entry(std::deque<CaptureRequestEntry>& history, CaptureRequestEntry entry);

// An array of at most 50 objects {id: 36 bytes, name: at most 480 bytes}.
bool is_valid_project_list(const json::Value* projects);

}  // namespace qm::capture
