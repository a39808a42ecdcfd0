// The process's environment variables.
#pragma once

#include <optional>
#include <string>

namespace qm::os {

class Environment {
 public:
  virtual ~Environment() = default;
  // nullopt when the variable is not set (an empty value is set).
  virtual std::optional<std::string> get(const std::string& name) const = 0;
  // Only before the program starts its other threads: the C library's
  // environment has no lock of its own.
  virtual void set(const std::string& name, const std::string& value) = 0;
};

// This process's own environment.
Environment& process_environment();

}  // namespace qm::os
