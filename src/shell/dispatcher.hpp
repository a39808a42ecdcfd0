// The native command dispatcher: the commands the subsystems registered, by
// exact name, each run where its registration says.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/app.hpp"
#include "framework/registry.hpp"

namespace qm::shell {

class Dispatcher {
 public:
  explicit Dispatcher(const std::vector<fw::Command>& commands);

  // false (not handled) for a name no subsystem registered. Main-thread
  // commands are answered before this returns; task commands from a task that
  // holds the application only weakly. A throw of any kind becomes the
  // page's error.
  bool dispatch(fw::AppHandle& app, fw::Invocation& invocation) const;

 private:
  std::map<std::string, fw::Command, std::less<>> commands_;
};

// The builder's invoke handler over `commands`.
fw::InvokeHandler make_invoke_handler(const std::vector<fw::Command>& commands);

}  // namespace qm::shell
