// The Windows form of a new entry's permission mode.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>

#include "common/result.hpp"

namespace qm::os::win32 {

// Security attributes for a new file or folder of `mode`: an owner-only mode
// (no group or other bits) gives a protected access list that lets the
// current user alone in; any other mode keeps what the folder hands down.
class NewEntrySecurity {
 public:
  static Result<NewEntrySecurity> for_mode(std::uint32_t mode, bool folder);
  // Null for the inherited defaults.
  SECURITY_ATTRIBUTES* get() { return descriptor_ ? &attributes_ : nullptr; }

 private:
  struct LocalFreer {
    void operator()(void* memory) const { LocalFree(memory); }
  };
  std::unique_ptr<void, LocalFreer> descriptor_;
  SECURITY_ATTRIBUTES attributes_{};
};

}  // namespace qm::os::win32
