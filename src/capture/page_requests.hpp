// The main page's recording requests, decoded from its `captureRequests` once
// per read (the types are in capture.hpp); what the intake files.
#pragma once

#include <cstddef>
#include <optional>

#include "capture/capture.hpp"
#include "common/json.hpp"

namespace qm::capture {

inline constexpr std::size_t request_list_max = 16;
inline constexpr std::size_t request_list_max_bytes = 24'576;
// Every actor id is this long.
inline constexpr std::size_t actor_id_bytes = 36;

// The object {id, type, payload, actorId[, nativeIntentId]} or the array of
// exactly five; nullopt when unreadable.
std::optional<Request> request_from_value(const json::Value& value);

}  // namespace qm::capture
