// The tray icon service: an icon in the desktop's notification area with a
// small menu of the program's own items.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "framework/icon.hpp"

namespace qm::fw {

class AppHandle;

struct TrayItem {
  std::string id;
  std::string text;
};

// Main thread, for each click on an item.
using TrayMenuHandler = std::function<void(AppHandle& app, const std::string& id)>;

struct TrayConfig {
  std::optional<Icon> icon;  // none: the desktop's default
  std::string tooltip;
  std::vector<TrayItem> menu;
  TrayMenuHandler on_menu_event;
};

// Registered with the desktop until the application ends.
class Tray {
 public:
  virtual ~Tray() = default;
  // Whether a desktop host shows it now; without one the program works the same.
  virtual bool shown() const = 0;
};

}  // namespace qm::fw
