// The recording set-up: the scope the user picks in the overlay for the page's
// pending "setup.open" request. Each way out of the pending slot (choice,
// cancel, expiry) answers that request exactly once.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "common/result.hpp"
#include "framework/app.hpp"

namespace qm::capture {

inline constexpr std::chrono::seconds setup_lifetime{180};

// Answers "Recording setup expired" and empties the slot once the pending
// set-up is older than setup_lifetime.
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

// The first object of `projects` whose `id` is the string `id`; null when none
// (or `projects` is not an array).
const json::Value* find_project_by_id(const json::Value& projects, std::string_view id);

}  // namespace qm::capture
