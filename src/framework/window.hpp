// A window with its one webview. Owned by the main thread; handles may be held anywhere.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "framework/geometry.hpp"

namespace qm::fw {

class Window;

// Where a webview's first page comes from.
struct WebviewUrl {
  enum class Kind { Local, External };
  Kind kind = Kind::Local;
  std::string value;  // Local: asset path such as "index.html"; External: absolute URL

  static WebviewUrl local(std::string path) { return {Kind::Local, std::move(path)}; }
  static WebviewUrl external(std::string url) { return {Kind::External, std::move(url)}; }
};

// Committed: a new document replaced the old one (never for same-document
// changes or for a load that failed before its response).
enum class PageLoadEvent { Started, Committed, Finished };

// Called for each top-level navigation of the window, never for subframes. true = allow.
using NavigationHandler = std::function<bool(const std::string& url)>;
using PageLoadHandler = std::function<void(Window& window, PageLoadEvent event, const std::string& url)>;

struct WindowConfig {
  std::string label;
  WebviewUrl url;
  std::string title;
  LogicalSize inner_size{800, 600};
  std::optional<LogicalSize> min_inner_size;
  bool center = false;
  bool resizable = true;
  bool visible = true;
  bool decorations = true;
  bool transparent = false;
  bool always_on_top = false;
  bool focused = true;
  bool skip_taskbar = false;
  bool shadow = true;
  bool visible_on_all_workspaces = false;
  // A window created hidden loads its page when it is first shown or a script
  // is first evaluated in it, whichever comes first; until then its webview
  // costs no web process.
  bool load_when_needed = false;
  // Top frame only, at document start, before the page's scripts, in this order.
  std::vector<std::string> initialization_scripts;
  NavigationHandler on_navigation;
  PageLoadHandler on_page_load;
};

// The JSON text of a script's completion value ("null" for undefined), or its error.
using EvalCallback = std::function<void(Result<std::string> json)>;

class Window {
 public:
  virtual ~Window() = default;

  virtual const std::string& label() const = 0;

  // Getters read a snapshot the main thread keeps current: any thread, never waits.
  virtual Result<bool> is_visible() const = 0;
  virtual Result<bool> is_minimized() const = 0;
  virtual Result<bool> is_maximized() const = 0;
  virtual Result<bool> is_fullscreen() const = 0;
  virtual Result<bool> is_focused() const = 0;
  virtual Result<bool> is_decorated() const = 0;
  virtual Result<bool> is_always_on_top() const = 0;
  virtual Result<PhysicalSize> inner_size() const = 0;
  virtual Result<PhysicalSize> outer_size() const = 0;
  virtual Result<PhysicalPosition> inner_position() const = 0;
  virtual Result<PhysicalPosition> outer_position() const = 0;
  virtual Result<double> scale_factor() const = 0;
  virtual Result<std::optional<Monitor>> current_monitor() const = 0;
  // The last committed main-frame URL, with later same-document changes.
  virtual std::string url() const = 0;

  // Operations: carried out at once on the main thread, queued from other threads.
  // A setter updates the snapshot at once.
  virtual Result<void> show() = 0;
  virtual Result<void> hide() = 0;
  virtual Result<void> set_focus() = 0;
  virtual Result<void> minimize() = 0;
  virtual Result<void> unminimize() = 0;
  virtual Result<void> maximize() = 0;
  virtual Result<void> unmaximize() = 0;
  virtual Result<void> set_fullscreen(bool fullscreen) = 0;
  virtual Result<void> set_size(Size size) = 0;
  virtual Result<void> set_min_size(std::optional<Size> size) = 0;
  virtual Result<void> set_position(Position position) = 0;
  virtual Result<void> center() = 0;
  virtual Result<void> set_always_on_top(bool on_top) = 0;
  virtual Result<void> set_decorations(bool decorations) = 0;
  virtual Result<void> set_title(std::string title) = 0;
  virtual Result<void> close() = 0;

  // Evaluations in one webview run in the order issued. The callback runs on the
  // main thread, at most once, never inside the call; it is dropped uncalled when
  // no result can come.
  virtual Result<void> eval(std::string script) = 0;
  virtual Result<void> eval_with_result(std::string script, EvalCallback callback) = 0;
  virtual Result<void> navigate(std::string url) = 0;
};

}  // namespace qm::fw
