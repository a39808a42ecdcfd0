// The configuration compiled into the program, assembled once at start.
#pragma once

#include <string>
#include <vector>

#include "framework/app.hpp"
#include "framework/registry.hpp"

namespace qm::config {

// The content security policy of the local pages, before hashes and nonces.
std::string content_security_policy();

// The context of the whole application: `assets` serves the embedded pages and
// the access table is built from `commands`, the ones the subsystems registered.
// Throws only on a broken build constant; the caller treats that as fatal.
fw::Context build_generated_context(fw::AssetResolver assets, const std::vector<fw::Command>& commands);

}  // namespace qm::config
