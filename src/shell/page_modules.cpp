#include "shell/page_modules.hpp"

#include <cstdio>
#include <cstdlib>

namespace qm::shell {

namespace {

struct EmbeddedTextFile {
  std::string_view name;
  std::string_view text;
};

#include "shell/page_scripts.inc"

}  // namespace

std::vector<fw::PageModule> embedded_page_modules() {
  std::vector<fw::PageModule> modules;
  for (const auto& file : embedded_text_files) modules.push_back({std::string(file.name), file.text});
  return modules;
}

PageModules main_page_modules(const std::vector<fw::PageModule>& registered) {
  auto module = [&](std::string_view name) {
    for (const auto& m : registered) {
      if (m.name == name) return m.text;
    }
    std::fprintf(stderr, "page module %.*s is not registered\n", static_cast<int>(name.size()), name.data());
    std::abort();
  };
  return {
      module("page-shortcut.js"),        module("desktop-session.js"),
      module("approval-count.js"),       module("meeting-capture-controller.js"),
      module("meeting-native-audio.js"), module("meeting-capture-owner.js"),
      module("geometry-bridge.js"),      module("desktop-meeting-ports.js"),
      module("main-desktop.js"),
  };
}

}  // namespace qm::shell
