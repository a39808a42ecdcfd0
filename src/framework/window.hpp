// A window with its one webview. Owned by the main thread; handles may be held anywhere.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "framework/geometry.hpp"
#include "framework/page_policies.hpp"
#include "framework/window_events.hpp"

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

// Where a top-level navigation is when the hook is asked. One navigation may
// be offered at several stages: BeforeRequest when nothing has been asked of
// the network yet (a navigation the program started, or a URL of a scheme no
// one serves), Redirect for each server redirect, Response when the main
// document's response has come.
enum class NavigationStage { BeforeRequest, Redirect, Response };
const char* navigation_stage_name(NavigationStage stage);

struct NavigationRequest {
  std::string url;
  NavigationStage stage = NavigationStage::Response;
  bool redirected = false;    // a server redirect led to this URL
  bool user_gesture = false;  // a click or key press started it
  // Only the answer is wanted, before the request leaves: it may yet be a
  // frame's navigation, so the hook acts on nothing. A denied top-level one
  // is then offered again at the same stage, without this flag.
  bool answer_only = false;
};

// Acts for top-level navigations of the window only, never for a frame
// inside the page. true = allow; denied, no request of it leaves and nothing
// of it is shown.
using NavigationHandler = std::function<bool(const NavigationRequest& request)>;
// A policy that looks at URLs only, asked once for each URL of a navigation:
// at its first stage, at each redirect, and at the response only when that
// URL was not decided yet. `answer` gives the policy's answer without acting.
NavigationHandler once_per_url(std::function<bool(const std::string& url)> policy,
                               std::function<bool(const std::string& url)> answer);
using PageLoadHandler = std::function<void(Window& window, PageLoadEvent event, const std::string& url)>;
// Asked on the main thread when the user or close() asks the window to close,
// after the WindowCloseRequested run event; never when the exit destroys it.
// Keep: the window stays (the handler may close it later or end the program).
enum class CloseAnswer { Close, Keep };
using CloseRequestHandler = std::function<CloseAnswer(Window& window)>;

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
  // Origins ("https://host[:port]") that the window's local pages lead to: the
  // engine opens its connections to them while such a page loads, so that the
  // navigation there does not wait for them. Anything else fails the creation.
  std::vector<std::string> preconnect;
  // Top frame only, at document start, before the page's scripts, in this order.
  std::vector<std::string> initialization_scripts;
  NavigationHandler on_navigation;
  // Each page event goes to every listener, in this order.
  std::vector<PageLoadHandler> page_load_listeners;
  // Each unset: refused (new windows, permissions, downloads); an ended web
  // process reloads once (WebProcessRecovery).
  NewWindowHandler on_new_window;
  PermissionHandler on_permission;
  DownloadHandler on_download;
  WebProcessHandler on_web_process_end;
  // Unset: the window closes.
  CloseRequestHandler on_close_request;
};

// The origin ("https://host[:port]", scheme and host lower-cased) of an http or
// https URL that names nothing beyond it; an error for anything else.
Result<std::string> preconnect_origin(std::string_view text);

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
  // Shown on every virtual desktop of the window manager.
  virtual Result<void> set_visible_on_all_workspaces(bool visible) = 0;
  virtual Result<void> set_title(std::string title) = 0;
  virtual Result<void> close() = 0;

  // Evaluations in one webview run in the order issued. The callback runs on the
  // main thread, at most once, never inside the call; it is dropped uncalled when
  // no result can come.
  virtual Result<void> eval(std::string script) = 0;
  virtual Result<void> eval_with_result(std::string script, EvalCallback callback) = 0;
  // Runs `body` as a function of one parameter, `argument`, holding the given
  // text, and answers its return value as eval_with_result does. A body that
  // stays the same from call to call is compiled once; a fresh script text
  // each time is kept by the engine, one copy per evaluation. This default
  // evaluates the call written out as one script.
  virtual Result<void> call_with_result(std::string body, std::string argument, EvalCallback callback);
  // Asks the navigation hook (BeforeRequest) first.
  virtual Result<void> navigate(std::string url) = 0;

  // Any thread. Listeners run on the main thread, never inside the call that
  // made the change, in the order added.
  virtual ListenerId add_event_listener(WindowEventListener listener) = 0;
  virtual void remove_event_listener(ListenerId id) = 0;
};

}  // namespace qm::fw
