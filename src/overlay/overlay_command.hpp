// The overlay page's one command, `tarn_overlay_command`: the page's own
// requests (its snapshot, a window size, the answer to a recording set-up)
// and every other request passed on as a native control.
#pragma once

#include <optional>
#include <string>

#include "common/json.hpp"
#include "common/result.hpp"
#include "framework/app.hpp"

namespace qm::overlay {


// A runtime task, never the main thread. The Input under the argument "input".
Result<json::Value> overlay_command(fw::AppHandle& app, const fw::Invocation& call);

// The pending set-up is the one the overlay page answers, asked for the same
// account that the main page last reported (`page_actor`).
bool setup_answer_matches(const json::Value& setup, const std::string& request_id, const std::string& actor_id,
                          const std::optional<std::string>& page_actor);

// Main-thread job: places window `tarn-overlay`, whatever comes of it.
void relayout_on_main_thread(fw::AppHandle& app);

}  // namespace qm::overlay
