#include "overlay/later_steps.hpp"

namespace qm::overlay {

void check_setup_expiry(fw::AppHandle&) {}

std::optional<PendingSetupView> pending_setup_view(fw::AppHandle&) { return std::nullopt; }

void cancel_pending_setup(fw::AppHandle&, const PendingSetupView&) {}

// No placement yet: the overlay window is kept hidden.
Result<bool> relayout_from_presentation(fw::AppHandle&) { return false; }


}  // namespace qm::overlay
