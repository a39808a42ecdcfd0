/*
 * Gathers the included page scripts into a PageModules, keeping the trusted pieces in their order.
 */
#include "shell/page_modules.hpp"

#include <iterator>

namespace qm::shell {

namespace {

#include "shell/page_scripts.inc"

}  // namespace

PageModules main_page_modules() {
  return {{std::begin(trusted_page_pieces), std::end(trusted_page_pieces)}, any_page_modules};
}

}  // namespace qm::shell
