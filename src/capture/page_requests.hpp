// The main page's recording requests, decoded from its `captureRequests` once
// per read; what the intake files.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"

namespace qm::capture {

inline constexpr std::size_t request_list_max = 16;
inline constexpr std::size_t request_list_max_bytes = 24'576;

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

CaptureRequests decode_capture_requests(const json::Value& list);

// The object {id, type, payload, actorId[, nativeIntentId]} or the array of
// exactly five; nullopt when unreadable.
std::optional<Request> request_from_value(const json::Value& value);

}  // namespace qm::capture
