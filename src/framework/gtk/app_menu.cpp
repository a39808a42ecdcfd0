/*
 * Turns the program's menu description into GTK widgets. build_app_menu makes the top menu and
 * fill walks the entries, calling itself for submenus, while one accelerator group is handed down
 * through all levels. Activating an item ends in one of the two callbacks of MenuBarActions, which
 * are copied into the item's handler. Accelerators come in two notations: the program's own, which
 * parse_accelerator translates, and GTK's, used in the table of standard items.
 */
#include "framework/gtk/app_menu.hpp"

#include <memory>
#include <optional>
#include <vector>

#include "common/guarded.hpp"

namespace qm::fw::gtk_backend {

namespace {

// An underscore in the text marks the letter after it as the mnemonic, so "Cu_t" is reached with
// t.
struct StandardLook {
  const char* text;
  const char* accelerator;  // GTK form; null for none
  // Shown only: the web view handles these keys itself, so the page still sees them.
  bool shown_only;
};

// nullopt makes fill leave the item out altogether.
std::optional<StandardLook> look_of(StandardItem item) {
  switch (item) {
    case StandardItem::About: return StandardLook{"_About", nullptr, false};
    case StandardItem::Quit: return StandardLook{"_Quit", "<Control>q", false};
    case StandardItem::CloseWindow: return StandardLook{"_Close Window", "<Control>w", false};
    case StandardItem::Undo: return StandardLook{"_Undo", "<Control>z", true};
    case StandardItem::Redo: return StandardLook{"_Redo", "<Control><Shift>z", true};
    case StandardItem::Cut: return StandardLook{"Cu_t", "<Control>x", true};
    case StandardItem::Copy: return StandardLook{"_Copy", "<Control>c", true};
    case StandardItem::Paste: return StandardLook{"_Paste", "<Control>v", true};
    case StandardItem::SelectAll: return StandardLook{"Select _All", "<Control>a", true};
    case StandardItem::Fullscreen: return StandardLook{"_Fullscreen", "F11", false};
    case StandardItem::Minimize: return StandardLook{"Mi_nimize", "<Control>m", false};
    case StandardItem::Maximize: return StandardLook{"Ma_ximize", nullptr, false};
    case StandardItem::Services:
    case StandardItem::Hide:
    case StandardItem::HideOthers:
    case StandardItem::ShowAll: return std::nullopt;
  }
  return std::nullopt;
}

// Owned by the menu item it is connected to.
struct Activation {
  std::function<void()> run;
};

void on_activate(GtkMenuItem*, gpointer data) {
  // An exception must not travel through GTK's C frames, so it is stopped here.
  run_guarded("menu item", [&] { static_cast<Activation*>(data)->run(); });
}

void connect(GtkWidget* item, std::function<void()> run) {
  // Freed with the item's handler.
  Activation* activation = std::make_unique<Activation>(Activation{std::move(run)}).release();
  // From here the closure owns the activation: GLib calls the lambda when the handler is
  // disconnected or the item goes away, and the temporary unique_ptr frees it.
  g_signal_connect_data(item, "activate", G_CALLBACK(on_activate), activation,
                        [](gpointer data, GClosure*) { std::unique_ptr<Activation>(static_cast<Activation*>(data)); }, GConnectFlags{});
}

void add_accelerator(GtkWidget* item, const char* accelerator, bool shown_only, GtkAccelGroup* group) {
  guint key = 0;
  GdkModifierType modifiers{};
  gtk_accelerator_parse(accelerator, &key, &modifiers);
  // GTK reports text it cannot parse as key 0.
  if (key == 0) return;
  if (shown_only) {
    // Writes the key on the label without entering it in the accelerator group. In the group, GTK
    // could take the key press before the page gets it.
    if (GtkWidget* label = gtk_bin_get_child(GTK_BIN(item)); label && GTK_IS_ACCEL_LABEL(label)) {
      gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), key, modifiers);
    }
    return;
  }
  gtk_widget_add_accelerator(item, "activate", group, key, modifiers, GTK_ACCEL_VISIBLE);
}

// Separators are held back until a further item is really shown, so none ends up first, last or
// doubled. For example, separator, A, separator, Hide, separator, B, separator comes out as A,
// separator, B.
void fill(GtkWidget* shell, const std::vector<MenuItem>& items, const MenuBarActions& actions, GtkAccelGroup* group) {
  bool separator_due = false;  // only between items that are shown
  bool any = false;
  for (const MenuItem& entry : items) {
    GtkWidget* item = nullptr;
    switch (entry.kind) {
      case MenuItem::Kind::Separator:
        separator_due = any;
        continue;
      case MenuItem::Kind::Own: {
        item = gtk_menu_item_new_with_label(entry.text.c_str());
        guint key = 0;
        GdkModifierType modifiers{};
        // An accelerator that cannot be read costs the item its shortcut, not its place in the
        // menu.
        if (!entry.accelerator.empty() && parse_accelerator(entry.accelerator, key, modifiers)) {
          gtk_widget_add_accelerator(item, "activate", group, key, modifiers, GTK_ACCEL_VISIBLE);
        }
        // Captured by value, because the handler lives as long as the item and may outlast both
        // the menu description and the actions.
        connect(item, [own = actions.own, id = entry.id] {
          if (own) own(id);
        });
        break;
      }
      case MenuItem::Kind::Standard: {
        auto look = look_of(entry.standard);
        // Skipping here leaves separator_due as it was, so a separator before a left-out item
        // still appears ahead of the next one shown.
        if (!look) continue;
        item = gtk_menu_item_new_with_mnemonic(look->text);
        if (look->accelerator) add_accelerator(item, look->accelerator, look->shown_only, group);
        connect(item, [standard = actions.standard, entry] {
          if (standard) standard(entry.standard, entry);
        });
        break;
      }
      case MenuItem::Kind::Submenu: {
        item = gtk_menu_item_new_with_label(entry.text.c_str());
        GtkWidget* submenu = gtk_menu_new();
        gtk_menu_set_accel_group(GTK_MENU(submenu), group);
        // The same group is passed on, so shortcuts of nested items work through the one group
        // that the window adds.
        fill(submenu, entry.items, actions, group);
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), submenu);
        break;
      }
    }
    if (separator_due) gtk_menu_shell_append(GTK_MENU_SHELL(shell), gtk_separator_menu_item_new());
    separator_due = false;
    any = true;
    gtk_menu_shell_append(GTK_MENU_SHELL(shell), item);
  }
}

}  // namespace

// Cuts modifiers off the front until no plus is left, then hands GTK its own notation:
// "CmdOrCtrl+Shift+R" becomes "<Control><Shift>r". Modifier names are case-sensitive, and an
// unknown one returns false before key or modifiers are written.
bool parse_accelerator(const std::string& text, guint& key, GdkModifierType& modifiers) {
  std::string gtk_form;
  std::string rest = text;
  for (;;) {
    // Looking from index 1 means that a modifier name is never empty.
    const auto plus = rest.find('+', 1);
    if (plus == std::string::npos) break;
    const std::string modifier = rest.substr(0, plus);
    rest = rest.substr(plus + 1);
    if (modifier == "CmdOrCtrl" || modifier == "Ctrl" || modifier == "Control") {
      gtk_form += "<Control>";
    } else if (modifier == "Shift") {
      gtk_form += "<Shift>";
    } else if (modifier == "Alt") {
      gtk_form += "<Alt>";
    } else {
      return false;
    }
  }
  // GTK looks keys up by name, and the comma's name is a word.
  if (rest == ",") rest = "comma";
  // Only single characters are lowered; longer key names such as F11 must keep their case.
  if (rest.size() == 1) rest[0] = static_cast<char>(g_ascii_tolower(rest[0]));
  gtk_form += rest;
  key = 0;
  gtk_accelerator_parse(gtk_form.c_str(), &key, &modifiers);
  return key != 0;
}

GtkWidget* build_app_menu(const Menu& menu, const MenuBarActions& actions, GtkAccelGroup* accelerators) {
  GtkWidget* top = gtk_menu_new();
  gtk_menu_set_accel_group(GTK_MENU(top), accelerators);
  fill(top, menu, actions, accelerators);
  return top;
}

}  // namespace qm::fw::gtk_backend
