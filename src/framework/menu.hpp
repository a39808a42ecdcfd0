// The application menu as data: submenus of items, some the program's own
// (an id reported to the menu handler), some standard items whose text, key
// and action the backend supplies.
#pragma once

#include <string>
#include <vector>

namespace qm::fw {

enum class StandardItem {
  About,
  Services,
  Hide,
  HideOthers,
  ShowAll,
  Quit,
  CloseWindow,
  Undo,
  Redo,
  Cut,
  Copy,
  Paste,
  SelectAll,
  Fullscreen,
  Minimize,
  Maximize,
};

struct MenuItem {
  enum class Kind { Own, Standard, Separator, Submenu };
  Kind kind = Kind::Own;
  std::string id;           // Own
  std::string text;         // Own, Submenu
  std::string accelerator;  // Own: "CmdOrCtrl+R"; empty for none
  StandardItem standard = StandardItem::About;
  std::string about_name;       // About: the application name it shows
  std::vector<MenuItem> items;  // Submenu

  static MenuItem own(std::string id, std::string text, std::string accelerator = {});
  static MenuItem standard_item(StandardItem item);
  static MenuItem about(std::string name);
  static MenuItem separator();
  static MenuItem submenu(std::string text, std::vector<MenuItem> items);
};

// The top level: its submenus, in order.
using Menu = std::vector<MenuItem>;

}  // namespace qm::fw
