// What the page in window `main` reported in a read, applied on the main
// thread in a fixed order.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "framework/app.hpp"
#include "overlay/page_assistant_state.hpp"
#include "overlay/state.hpp"

namespace qm::overlay {

// Main thread, one read at a time. Reads whose revision is not above the last
// applied one change nothing.
void apply_page_state(fw::AppHandle& app, const PageAssistantState& page, std::uint64_t revision);

// The waiting control's sender, taken out of the table; nullopt when none waits.
std::optional<AckSender> take_pending_ack(std::map<std::string, AckSender>& pending_acks, const std::string& id);

}  // namespace qm::overlay
