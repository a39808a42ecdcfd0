/*
 * Turns the page's JSON list into requests, strict about the list as a whole and lenient about its
 * elements. decode_capture_requests drops everything when the list's shape or size is wrong, then
 * hands the elements one by one to request_from_value, which brings the object and array forms to
 * one shared type check. Id lengths are tested only on the list path, so a direct caller of
 * request_from_value must check them itself.
 */
#include "capture/page_requests.hpp"

namespace qm::capture {

namespace {

constexpr std::size_t id_max_bytes = 160;

std::optional<Request> request_from_fields(const json::Value& id, const json::Value& type, const json::Value& payload,
                                           const json::Value& actor_id, const json::Value* intent) {
  if (!id.is_string() || !type.is_string() || !actor_id.is_string()) return std::nullopt;
  Request request{id.get<std::string>(), type.get<std::string>(), payload, actor_id.get<std::string>(), {}};
  // A null pointer (key missing) and a JSON null both mean no intent.
  if (intent && !intent->is_null()) {
    if (!intent->is_string()) return std::nullopt;
    request.native_intent_id = intent->get<std::string>();
  }
  return request;
}

bool list_fits(const json::Value& list) {
  if (!list.is_array() || list.empty() || list.size() > request_list_max) return false;
  // The limit applies to the list as written out again here, not to the page's own text.
  auto text = json::write(list);
  return text && text.value().size() <= request_list_max_bytes;
}

}  // namespace

std::optional<Request> request_from_value(const json::Value& value) {
  if (value.is_array()) {
    if (value.size() != 5) return std::nullopt;
    return request_from_fields(value[0], value[1], value[2], value[3], &value[4]);
  }
  if (!value.is_object()) return std::nullopt;
  if (!json::check_keys(value, {"id", "type", "payload", "actorId", "nativeIntentId"})) return std::nullopt;
  // The payload may be null or of another type, but its key must be present.
  if (!value.contains("payload")) return std::nullopt;
  const json::Value* intent = value.contains("nativeIntentId") ? &value["nativeIntentId"] : nullptr;
  return request_from_fields(json::get(value, "id"), json::get(value, "type"), value["payload"],
                             json::get(value, "actorId"), intent);
}

CaptureRequests decode_capture_requests(const json::Value& list) {
  CaptureRequests requests;
  if (!list_fits(list)) return requests;
  for (const json::Value& element : list) {
    auto request = request_from_value(element);
    // An unreadable element is skipped without a report; the rest keep their order.
    if (!request) continue;
    if (request->id.empty() || request->id.size() > id_max_bytes || request->actor_id.size() != actor_id_bytes) {
      continue;
    }
    requests.push_back(PageRequest{std::move(*request), element});
  }
  return requests;
}

}  // namespace qm::capture
