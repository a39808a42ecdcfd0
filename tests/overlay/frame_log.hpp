// The NativeFrame messages a headless window `main` was sent, read back from
// its operation log.
#pragma once

#include <string>
#include <vector>

#include "common/json.hpp"
#include "framework/headless/headless_window.hpp"

namespace qm::overlay::testing {

inline const std::string frame_head = "eval window.__quillmarTarnNativeFrame?.(";

inline bool is_frame(const std::string& op) { return op.rfind(frame_head, 0) == 0; }

// In the order sent.
inline std::vector<nlohmann::json> frames(fw::headless::HeadlessWindow& main) {
  std::vector<nlohmann::json> sent;
  for (const auto& op : main.operations()) {
    if (!is_frame(op)) continue;
    auto parsed = json::read(op.substr(frame_head.size(), op.size() - frame_head.size() - 2));
    sent.push_back(parsed ? parsed.value() : nlohmann::json("unreadable"));
  }
  return sent;
}

// Null when none was sent.
inline nlohmann::json last_frame(fw::headless::HeadlessWindow& main) {
  auto sent = frames(main);
  return sent.empty() ? nlohmann::json() : sent.back();
}

}  // namespace qm::overlay::testing
