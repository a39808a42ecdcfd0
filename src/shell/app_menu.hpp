// The application menu and what its own items do.
#pragma once

#include <string>

#include "framework/app.hpp"

namespace qm::shell {

// The six submenus with their items, in order.
fw::Menu app_menu();

// Main thread. "help", "reload" and "preferences" act on window `main`; other ids do nothing.
void on_app_menu_event(fw::AppHandle& app, const std::string& id);

// The pages the menu opens, on the product's www. host.
std::string help_page_url();
std::string settings_page_url();

}  // namespace qm::shell
