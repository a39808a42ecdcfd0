/*
 * Reads and changes the environment variables of this process through one shared object, built on
 * first use.
 */
#include <cstdlib>

#include "os/environment.hpp"

namespace qm::os {

namespace {

class PosixEnvironment final : public Environment {
 public:
  std::optional<std::string> get(const std::string& name) const override {
    const char* value = std::getenv(name.c_str());
    // An unset variable gives no value; one set to nothing gives an empty string.
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  }
  void set(const std::string& name, const std::string& value) override { ::setenv(name.c_str(), value.c_str(), 1); }
};

}  // namespace

Environment& process_environment() {
  static PosixEnvironment environment;
  return environment;
}

}  // namespace qm::os
