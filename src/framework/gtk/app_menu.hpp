// The application menu as a GTK menu of its submenus, which a window pops up
// over its page: a bar above the page would take room from it, which the
// window's fit and the page's layout count as theirs.
#pragma once

#include <functional>
#include <string>

#include <gtk/gtk.h>

#include "framework/menu.hpp"

namespace qm::fw::gtk_backend {

struct MenuBarActions {
  std::function<void(const std::string& id)> own;
  std::function<void(StandardItem item, const MenuItem& entry)> standard;
};

// Main thread. A new menu for one window; its accelerators go into
// `accelerators`, which the window adds. Standard items this desktop has no
// use for (the services and hiding ones) are left out.
GtkWidget* build_app_menu(const Menu& menu, const MenuBarActions& actions, GtkAccelGroup* accelerators);

// "CmdOrCtrl+R" as a GTK key and modifiers; false when it cannot be read.
bool parse_accelerator(const std::string& text, guint& key, GdkModifierType& modifiers);

}  // namespace qm::fw::gtk_backend
