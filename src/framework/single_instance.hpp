// The single-instance service: one running instance of the program per user;
// a later launch hands its arguments to it and ends. The program's callback
// (AppBuilder::add_single_instance) receives them on the main thread. Any
// process of the same user can send them: they are data, never trusted.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace qm::fw {

// A launch of the program: its arguments (the first is the program's own
// path) and its working folder.
struct Launch {
  std::vector<std::string> argv;
  std::string cwd;
};

// Which of a later launch's arguments the running instance's callback uses,
// the first (the program's path) included. Only these are handed over, with
// the working folder: a launch with many long arguments still fits the
// bound of the way they go.
using HandedArguments = std::function<std::vector<std::string>(const std::vector<std::string>& argv)>;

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
  // Main thread, once the loop runs: this launch holds the single instance
  // (the bus name, or the socket's lock). Only then is what an earlier run
  // left behind its own to clear: without it (InstanceChannel::None) another
  // client may be running beside this one.
  virtual bool holds_instance() const { return channel() != InstanceChannel::None; }
};

}  // namespace qm::fw
