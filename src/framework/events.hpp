// Application events: a name and a JSON payload.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace qm::fw {

using EventHandler = std::function<void(const nlohmann::json& payload)>;

class EventBus {
 public:
  void listen(const std::string& name, EventHandler handler);
  // Calls the listeners of `name` on the calling thread, in the order they were added.
  void emit(const std::string& name, const nlohmann::json& payload);

 private:
  std::mutex mutex_;  // not held while a listener runs
  std::map<std::string, std::vector<EventHandler>> listeners_;
};

}  // namespace qm::fw
