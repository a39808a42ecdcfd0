/*
 * Keeps listeners by event name and runs them on the thread that emits.
 */
#include "framework/events.hpp"

namespace qm::fw {

void EventBus::listen(const std::string& name, EventHandler handler) {
  std::lock_guard lock(mutex_);
  listeners_[name].push_back(std::move(handler));
}

void EventBus::emit(const std::string& name, const nlohmann::json& payload) {
  std::vector<EventHandler> handlers;
  {
    std::lock_guard lock(mutex_);
    auto it = listeners_.find(name);
    if (it == listeners_.end()) return;
    // Copied so that a handler may itself call listen or emit; one added meanwhile first runs at
    // the next emit.
    handlers = it->second;
  }
  for (auto& handler : handlers) handler(payload);
}

}  // namespace qm::fw
