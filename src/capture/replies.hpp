// Answers and events to the main page, evaluated as scripts in window `main`
// only while it shows the product's own https host.
#pragma once

#include <string>

#include "capture/state.hpp"
#include "common/json.hpp"
#include "common/result.hpp"
#include "framework/app.hpp"

namespace qm::capture {

inline constexpr std::size_t event_packet_max_bytes = 524'288;
inline constexpr std::size_t ack_message_max_chars = 300;

// {id, actorId, ok, value | message}, the message cut to 300 characters.
json::Value capture_ack(const Request& request, const Result<json::Value>& result);

// Builds the answer, stores it in the request's history entry, evaluates it.
void send_capture_ack(fw::AppHandle& app, const Request& request, const Result<json::Value>& result);

// Evaluates an answer in window `main` when its page is trusted; nothing waits.
void eval_capture_ack(fw::AppHandle& app, const json::Value& ack);

// Window `main` shows https on the product, www. or dev. host.
bool is_trusted_page_origin(fw::AppHandle& app);

// Delivers one event packet and waits up to 1 s for the page to take it.
// Never on the main thread.
Result<void> forward_capture_event(fw::AppHandle& app, const json::Value& packet);

// The page took the packet: the result is true, or a JSON string holding true.
bool capture_event_taken(const Result<std::string>& result_json);

// forward_capture_event bound to a weak handle of the application.
EventSink make_event_sink(fw::AppHandle& app);

}  // namespace qm::capture
