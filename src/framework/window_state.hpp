// Saves and restores window geometry in `.window-state.json`.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "framework/geometry.hpp"

namespace qm::os {
class Os;
}

namespace qm::fw {

class AppHandle;
class Window;

namespace state_flags {
inline constexpr std::uint32_t size = 1;
inline constexpr std::uint32_t position = 2;
inline constexpr std::uint32_t maximized = 4;
inline constexpr std::uint32_t visible = 8;
inline constexpr std::uint32_t decorations = 16;
inline constexpr std::uint32_t fullscreen = 32;
inline constexpr std::uint32_t all = 63;
}  // namespace state_flags

struct WindowStateSettings {
  std::set<std::string> denylist;             // never saved or restored
  std::set<std::string> skip_initial_state;   // not restored automatically at creation
  std::uint32_t flags = state_flags::all;     // used for the automatic restore
  std::string filename = ".window-state.json";
};

// The monitors connected now; used to refuse a saved position that lies on none.
using MonitorSource = std::function<std::vector<Monitor>()>;

// The file is an object keyed by window label; each entry holds "width" and
// "height" (inner, physical), "x" and "y" (outer position, physical) and the
// booleans "maximized", "visible", "decorated" and "fullscreen".
class WindowStateService {
 public:
  // Without a monitor source (or when it reports no monitors) saved positions
  // are applied unchecked.
  WindowStateService(WindowStateSettings settings, std::filesystem::path folder, std::shared_ptr<os::Os> os,
                     MonitorSource monitors = {});

  const WindowStateSettings& settings() const { return settings_; }
  std::filesystem::path file_path() const { return folder_ / settings_.filename; }

  // Writes the state of every open window not on the deny list (main thread).
  // Only the aspects in `flags` are updated; entries of windows not open now
  // are kept. While a window is maximized, fullscreen or minimized its size and
  // position are not taken, so the saved ones stay. A window whose state cannot
  // be read is left as saved. The file is replaced atomically, owner-only.
  Result<void> save_all(AppHandle& app, std::uint32_t flags);
  // Applies the saved state of one window (main thread); an error when there is
  // none, the file is unreadable or the window is on the deny list. In order:
  // decorations, size, position (only when it lies within some monitor),
  // maximized and fullscreen (only when saved as on), then visibility (shown or
  // hidden as saved). Missing or mistyped fields are skipped; a failing step
  // does not stop the others, and the first failure is returned.
  Result<void> restore(Window& window, std::uint32_t flags);

 private:
  WindowStateSettings settings_;
  std::filesystem::path folder_;
  std::shared_ptr<os::Os> os_;
  MonitorSource monitors_;
};

}  // namespace qm::fw
