/*
 * Builds the application menu and turns clicks on its own items into scripts run in window `main`.
 * The ids "preferences", "reload" and "help" tie the two halves together: an id changed in the
 * menu but not in the handler makes that item do nothing. Help and preferences lead to pages on
 * the www host, while reload keeps the current address.
 */
#include "shell/app_menu.hpp"

#include "config/hosts.hpp"
#include "config/window_labels.hpp"
#include "framework/main_thread.hpp"
#include "shell/messages.hpp"

namespace qm::shell {

using fw::MenuItem;
using fw::StandardItem;

fw::Menu app_menu() {
  const auto standard = [](StandardItem item) { return MenuItem::standard_item(item); };
  // One separator value is copied into each place that needs it.
  const MenuItem separator = MenuItem::separator();
  return {
      MenuItem::submenu(messages::app_name,
                        {MenuItem::about(messages::app_name), separator,
                         MenuItem::own("preferences", "Preferences\u2026", "CmdOrCtrl+,"), separator,
                         standard(StandardItem::Services), separator, standard(StandardItem::Hide),
                         standard(StandardItem::HideOthers), standard(StandardItem::ShowAll), separator,
                         standard(StandardItem::Quit)}),
      MenuItem::submenu("File", {standard(StandardItem::CloseWindow)}),
      MenuItem::submenu("Edit", {standard(StandardItem::Undo), standard(StandardItem::Redo), separator,
                                 standard(StandardItem::Cut), standard(StandardItem::Copy),
                                 standard(StandardItem::Paste), standard(StandardItem::SelectAll)}),
      MenuItem::submenu("View", {MenuItem::own("reload", "Reload", "CmdOrCtrl+R"), separator,
                                 standard(StandardItem::Fullscreen)}),
      MenuItem::submenu("Window", {standard(StandardItem::Minimize), standard(StandardItem::Maximize), separator,
                                   standard(StandardItem::CloseWindow)}),
      MenuItem::submenu("Help", {MenuItem::own("help", "Quillmar Help")}),
  };
}

// The click handler puts this address between single quotes in a script, so it must contain no
// single quote, backslash or line break. The same holds for the settings address.
std::string help_page_url() { return "https://" + config::www_host() + "/help"; }
std::string settings_page_url() { return "https://" + config::www_host() + "/settings"; }

void on_app_menu_event(fw::AppHandle& app, const std::string& id) {
  fw::require_main_thread(app);
  auto main = app.get_window(config::main_window);
  // With window `main` gone there is no page to act on, and the click is ignored.
  if (!main) return;
  // The navigations these start pass through window main's navigation policy.
  if (id == "help") {
    (void)main->eval("window.location.assign('" + help_page_url() + "')");
  } else if (id == "reload") {
    (void)main->eval("window.location.reload()");
  } else if (id == "preferences") {
    (void)main->eval("window.location.assign('" + settings_page_url() + "')");
  }
}

}  // namespace qm::shell
