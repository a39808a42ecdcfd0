/*
 * Builds the table that maps a command name to the windows and pages allowed to call it. The rows
 * registered with the commands go in first, then one row for the main window's local pages under
 * each service command's key. Both steps assign, so a later entry with the same key replaces the
 * earlier one instead of adding to it.
 */
#include "config/permissions.hpp"

#include <initializer_list>

#include "config/window_labels.hpp"

namespace qm::config {

namespace {

// One service and those of its commands that get a row. An initializer_list does not own its
// elements; they last here because the table below is a namespace-scope constant, so a list built
// inside a function could not be stored this way.
struct ServiceCommands {
  const char* service;
  std::initializer_list<const char*> commands;
};

// The services the main window's local pages may use, by command.
const ServiceCommands service_commands[] = {
    {"app",
     {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "supports_multiple_windows",
      "version", "framework_version"}},
    {"clipboard-manager", {"read_image", "read_text", "write_image", "write_text"}},
    {"deep-link", {"get_current"}},
    {"dialog", {"message", "open", "save"}},
    {"event", {"emit", "emit_to", "listen", "unlisten"}},
    {"fs",
     {"exists", "mkdir", "read_dir", "read_file", "read_text_file", "read_text_file_lines",
      "read_text_file_lines_next", "scope-app-index", "scope-app-recursive"}},
    {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
    {"menu",
     {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend",
      "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
      "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon", "set_text",
      "text"}},
    {"notification",
     {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active", "get_pending",
      "is_permission_granted", "list_channels", "notify", "permission_state", "register_action_types",
      "register_listener", "remove_active", "request_permission", "show"}},
    {"os", {"arch", "exe_extension", "family", "locale", "os_type", "platform", "version"}},
    {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
    {"resources", {"close"}},
    {"shell", {"open"}},
    {"store",
     {"clear", "delete", "entries", "get", "get_store", "has", "keys", "length", "load", "reload", "reset", "save",
      "set", "values"}},
    {"tray",
     {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
      "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
    {"updater", {"check", "download", "download_and_install", "install"}},
    {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
    {"window",
     {"activity_name", "available_monitors", "current_monitor", "cursor_position", "get_all_windows",
      "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable",
      "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
      "is_minimizable", "is_minimized", "is_resizable", "is_visible", "monitor_from_point", "outer_position",
      "outer_size", "primary_monitor", "scale_factor", "scene_identifier", "theme", "title"}},
};

}  // namespace

// The third field stays empty because a local row has no URL pattern.
fw::AccessEntry local_page(const char* window) { return {window, fw::AccessEntry::Kind::Local, {}}; }

// The pattern fixes the https scheme and the host, names no port and ends in a wildcard path. The
// host is inserted as given, so it must be a bare host name without scheme or slash.
fw::AccessEntry remote_page(const char* window, const std::string& host) {
  return {window, fw::AccessEntry::Kind::Remote, "https://" + host + "/*"};
}

fw::AccessTable resolved_access_table(const std::vector<fw::Command>& commands) {
  fw::AccessTable table;
  // Of two commands with the same name, the later one's rows remain.
  for (const auto& command : commands) table.allowed[command.name] = command.access;
  for (const auto& service : service_commands) {
    for (const char* command : service.commands) {
      // Service "shell" with command "open" gives the key "plugin:shell|open". The leading
      // std::string is needed because two plain char pointers cannot be joined with +. A
      // registered command under such a key would lose its own rows here.
      table.allowed[std::string("plugin:") + service.service + "|" + command] = {local_page(main_window)};
    }
  }
  return table;
}

}  // namespace qm::config
