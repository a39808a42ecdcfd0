// The page modules of window `main`'s scripts (embedded with CRLF line ends).
#pragma once

#include <string_view>
#include <vector>

#include "framework/registry.hpp"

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

// Every module compiled into the program from page-scripts/, by file name.
std::vector<fw::PageModule> embedded_page_modules();

// The modules the main scripts are assembled from, looked up by file name
// among the registered ones. A missing module is a broken build and fatal.
PageModules main_page_modules(const std::vector<fw::PageModule>& registered);

}  // namespace qm::shell
