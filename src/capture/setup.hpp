// The recording set-up: the scope the user picks in the overlay for the page's
// pending "setup.open" request (the operations are in capture.hpp). Each way
// out of the pending slot (choice, cancel, expiry) answers that request
// exactly once.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.hpp"

namespace qm::capture {

inline constexpr std::chrono::seconds setup_lifetime{180};

// The first object of `projects` whose `id` is the string `id`; null when none
// (or `projects` is not an array).
const json::Value* find_project_by_id(const json::Value& projects, std::string_view id);

}  // namespace qm::capture
