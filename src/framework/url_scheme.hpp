// The deep-link service: the program's own URL scheme, registered for the
// current user, and the event that reports links while the program runs.
#pragma once

#include <string>

#include "common/result.hpp"

namespace qm::fw {

// Its payload: a JSON array of the links, each a string.
inline constexpr const char* deep_link_event = "deep-link://new-url";

class UrlScheme {
 public:
  virtual ~UrlScheme() = default;
  // Makes opening a `scheme` URL start this program with the URL as its
  // argument, for the current user. Main thread.
  virtual Result<void> register_scheme(const std::string& scheme) = 0;
};

}  // namespace qm::fw
