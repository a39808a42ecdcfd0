// System-wide key combinations: taken from the desktop for the program, and
// every key event of one reported to the program's handler, presses and
// releases alike.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/result.hpp"

namespace qm::fw {

class AppHandle;

namespace modifier {
inline constexpr std::uint32_t control = 1u << 0;
inline constexpr std::uint32_t shift = 1u << 1;
}  // namespace modifier

enum class ShortcutKey { Slash };

struct Shortcut {
  std::uint32_t modifiers = 0;  // modifier:: bits
  ShortcutKey key = ShortcutKey::Slash;
  // The service's own identification; make_shortcut gives equal combinations equal ids.
  std::uint32_t id = 0;

  bool operator==(const Shortcut&) const = default;
};

inline Shortcut make_shortcut(std::uint32_t modifiers, ShortcutKey key) {
  return Shortcut{modifiers, key, (modifiers << 8) | (static_cast<std::uint32_t>(key) + 1)};
}

enum class ShortcutState { Pressed, Released };

// Called for each key event of a registered shortcut, on the thread on which
// the service reports them (the main thread on GTK). A key held down repeats
// its press; one release ends it.
using ShortcutHandler = std::function<void(AppHandle& app, const Shortcut& shortcut, ShortcutState state)>;

class GlobalShortcuts {
 public:
  virtual ~GlobalShortcuts() = default;
  // Main thread. Takes the combination for the whole desktop. An error when
  // another program holds it, or when the desktop offers no way to take it;
  // the program goes on without that shortcut.
  virtual Result<void> register_shortcut(const Shortcut& shortcut) = 0;

  // Main thread. Several combinations in one request, for a desktop that asks
  // the user once for all of them; `description` is what it may show there.
  // One result per shortcut, in order. Unless a service asks, the same as
  // registering each in turn.
  struct Request {
    Shortcut shortcut;
    std::string description;
  };
  virtual std::vector<Result<void>> register_shortcuts(const std::vector<Request>& requests) {
    std::vector<Result<void>> results;
    for (const auto& request : requests) results.push_back(register_shortcut(request.shortcut));
    return results;
  }
};

}  // namespace qm::fw
