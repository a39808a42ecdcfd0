// Call points of the applier and the reset whose work belongs to the overlay's
// placement and the recording set-up. Until those are built they do nothing
// and report nothing.
#pragma once

#include <optional>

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

// Places window `tarn-overlay`: true when it found a place.
Result<bool> relayout_from_presentation(fw::AppHandle& app);

}  // namespace qm::overlay
