// The configuration compiled into the program, assembled once at start.
#pragma once

#include <string>

#include "framework/app.hpp"

namespace qm::config {

inline constexpr const char* product_name = "Quillmar";
inline constexpr const char* version = "1.0.3";
inline constexpr const char* identifier = "io.quillmar.app";
inline constexpr const char* package_authors = "Quillmar";
inline constexpr const char* package_description = "Quillmar desktop client";
inline constexpr const char* package_short_name = "quillmar-desktop";

struct SemanticVersion {
  unsigned major = 0, minor = 0, patch = 0;
  std::string pre_release, build_metadata;
};

// The content security policy of the local pages, before hashes and nonces.
std::string content_security_policy();

// The context of the whole application. `assets` serves the embedded pages.
// Throws only on a broken build constant; the caller treats that as fatal.
fw::Context build_generated_context(fw::AssetResolver assets);

}  // namespace qm::config
