// The single-instance service: one running instance of the program per user;
// a later launch hands its arguments to it and ends. The program's callback
// (AppBuilder::add_single_instance) receives them on the main thread. Any
// process of the same user can send them: they are data, never trusted.
#pragma once

#include <string>
#include <vector>

namespace qm::fw {

// A launch of the program: its arguments (the first is the program's own
// path) and its working folder.
struct Launch {
  std::vector<std::string> argv;
  std::string cwd;
};

// How a later launch reaches the running instance.
enum class InstanceChannel {
  None,        // it does not: every launch runs on its own
  SessionBus,  // the desktop's session bus
  UserSocket,  // a socket of the user's own, where there is no session bus
};

class SingleInstance {
 public:
  virtual ~SingleInstance() = default;
  // Known once the loop runs; None before.
  virtual InstanceChannel channel() const = 0;
};

}  // namespace qm::fw
