// The page modules injected into window `main`, as embedded (CRLF line ends).
#pragma once

#include <string_view>

namespace qm::shell {

struct PageModules {
  std::string_view page_shortcut;
  std::string_view desktop_session;
  std::string_view approval_count;
  std::string_view capture_controller;
  std::string_view native_pcm;
  std::string_view capture_owner;
  std::string_view geometry_bridge;
  std::string_view meeting_ports;
  std::string_view main_desktop;
};

// The modules compiled into the program from page-scripts/.
const PageModules& embedded_page_modules();

}  // namespace qm::shell
