/*
 * Describes the tray icon and its menu, adds it at setup and answers its clicks. The handler
 * compares ids with the strings of the menu table, so both must change together. An unknown id
 * does nothing.
 */
#include "shell/tray.hpp"

#include <cstdio>

#include "config/window_labels.hpp"
#include "framework/main_thread.hpp"
#include "shell/messages.hpp"

namespace qm::shell {

fw::TrayConfig tray_config(const fw::Context& context) {
  fw::TrayConfig tray;
  tray.icon = context.default_icon;
  tray.tooltip = messages::app_name;
  tray.menu = {{"tray_open", "Open Quillmar"}, {"tray_quit", "Quit"}};
  tray.on_menu_event = on_tray_menu_event;
  return tray;
}

void on_tray_menu_event(fw::AppHandle& app, const std::string& id) {
  fw::require_main_thread(app);
  if (id == "tray_open") {
    // Without the window there is nothing to bring forward, and the click is dropped.
    auto main = app.get_window(config::main_window);
    if (!main) return;
    (void)main->show();
    (void)main->unminimize();
    (void)main->set_focus();
  } else if (id == "tray_quit") {
    app.request_exit(0);
  }
}

Result<void> add_tray_icon(fw::AppHandle& app) {
  auto tray = app.add_tray(tray_config(app.context()));
  if (!tray) return tray.error();
  if (!tray.value()->shown()) std::fprintf(stderr, "%s\n", messages::tray_absent_line);
  return {};
}

}  // namespace qm::shell
