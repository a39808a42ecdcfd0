/*
 * Answers each call at once without touching the app: the actions have no effect, the set-up query
 * yields none, the layout match yields false, and preparing a recording set-up yields an error
 * with a fixed text.
 */
#include "overlay/later_steps.hpp"

namespace qm::overlay {

void check_setup_expiry(fw::AppHandle&) {}

std::optional<PendingSetupView> pending_setup_view(fw::AppHandle&) { return std::nullopt; }

void cancel_pending_setup(fw::AppHandle&, const PendingSetupView&) {}

Result<void> prepare_recording_setup(fw::AppHandle&, const std::string&, const std::string&,
                                     const std::optional<std::string>&, bool) {
  return make_error("Original setup unavailable");
}

void apply_managed_chat_layout(fw::AppHandle&, const json::Value&) {}

void publish_chat_layout_frame(fw::AppHandle&) {}

bool match_native_chat_layout(fw::AppHandle&, const json::Value&) { return false; }

}  // namespace qm::overlay
