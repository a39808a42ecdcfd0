/*
 * Builds menu entries as plain values: each factory sets the kind and the fields that go with it,
 * leaving the others at their defaults. A submenu takes its items by value, so a menu is built
 * from the innermost level outwards.
 */
#include "framework/menu.hpp"

namespace qm::fw {

MenuItem MenuItem::own(std::string id, std::string text, std::string accelerator) {
  MenuItem item;
  item.kind = Kind::Own;
  item.id = std::move(id);
  item.text = std::move(text);
  item.accelerator = std::move(accelerator);
  return item;
}

MenuItem MenuItem::standard_item(StandardItem standard) {
  MenuItem item;
  item.kind = Kind::Standard;
  item.standard = standard;
  return item;
}

MenuItem MenuItem::about(std::string name) {
  MenuItem item = standard_item(StandardItem::About);
  item.about_name = std::move(name);
  return item;
}

MenuItem MenuItem::separator() {
  MenuItem item;
  item.kind = Kind::Separator;
  return item;
}

MenuItem MenuItem::submenu(std::string text, std::vector<MenuItem> items) {
  MenuItem item;
  item.kind = Kind::Submenu;
  item.text = std::move(text);
  item.items = std::move(items);
  return item;
}

}  // namespace qm::fw
