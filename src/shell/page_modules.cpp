#include "shell/page_modules.hpp"

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace qm::shell {

namespace {

struct EmbeddedTextFile {
  std::string_view name;
  std::string_view text;
};

#include "shell/page_scripts.inc"

std::string_view module(std::string_view name) {
  for (const auto& file : embedded_text_files) {
    if (file.name == name) return file.text;
  }
  // The build embeds every module; a missing one is a broken build.
  std::fprintf(stderr, "page module %.*s is not embedded\n", static_cast<int>(name.size()), name.data());
  std::abort();
}

}  // namespace

const PageModules& embedded_page_modules() {
  static const PageModules modules{
      module("page-shortcut.js"),     module("desktop-session.js"),
      module("approval-count.js"),    module("meeting-capture-controller.js"),
      module("meeting-native-audio.js"), module("meeting-capture-owner.js"),
      module("geometry-bridge.js"),   module("desktop-meeting-ports.js"),
      module("main-desktop.js"),
  };
  return modules;
}

}  // namespace qm::shell
