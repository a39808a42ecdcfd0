// Call points of the applier and the reset whose work belongs to the overlay's
// placement, the managed chat layout and the recording set-up. Until those
// are built they do nothing and report nothing.
#pragma once

#include <optional>
#include <string>

#include "common/json.hpp"
#include "common/result.hpp"
#include "framework/app.hpp"

namespace qm::overlay {

// The recording set-up the overlay page is asked to review.
struct PendingSetupView {
  json::Value view;  // {id, actorId, personalDefault, projects}
  json::Value actor_id;
};

void check_setup_expiry(fw::AppHandle& app);
std::optional<PendingSetupView> pending_setup_view(fw::AppHandle& app);
// Cancels the pending set-up for its own account, as the overlay's cancel does.
void cancel_pending_setup(fw::AppHandle& app, const PendingSetupView& setup);

// The overlay page's answer to the pending set-up: a choice when opt_in (a
// project, or personal without one), otherwise a cancel. The failure text.
Result<void> prepare_recording_setup(fw::AppHandle& app, const std::string& request_id, const std::string& actor_id,
                                     const std::optional<std::string>& project_id, bool opt_in);

// Applies the page's managed chat layout to window `main`.
void apply_managed_chat_layout(fw::AppHandle& app, const json::Value& native_chat_layout);
void publish_chat_layout_frame(fw::AppHandle& app);
// Whether the page's chat layout is the one of the current frame.
bool match_native_chat_layout(fw::AppHandle& app, const json::Value& native_chat_layout);

}  // namespace qm::overlay
