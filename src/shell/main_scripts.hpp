// The two initialization scripts of window `main`, assembled once at start.
#pragma once

#include <string>
#include <vector>

#include "shell/page_modules.hpp"

namespace qm::shell {

// Whether each global shortcut could be registered.
struct ShortcutOutcomes {
  bool search = false;
  bool voice = false;
};

// The capability object the main script publishes, as canonical JSON.
std::string native_capabilities_json(const ShortcutOutcomes& shortcuts);

// The scripts in the order the window runs them.
std::vector<std::string> assemble_main_scripts(const ShortcutOutcomes& shortcuts, const PageModules& modules);

}  // namespace qm::shell
