// The page modules of window `main`, ordered, checked and wrapped at build
// time from their declarations in page-scripts/modules.json.
#pragma once

#include <string_view>
#include <vector>

namespace qm::shell {

struct PageModules {
  // The modules that run on the product's origins only, in one text cut where
  // the trusted origins go: they go between each piece and the next.
  std::vector<std::string_view> trusted;
  // The modules that run on every page.
  std::string_view any_page;
};

// The modules compiled into the program.
PageModules main_page_modules();

}  // namespace qm::shell
