/*
 * Runs one top-level GTK window around a WebKit view and keeps a mutex-guarded snapshot of its
 * state that other threads can read. Getters answer from the snapshot; most setters note the
 * wanted state there first, then do their GTK part through operate(), at once on the main thread
 * or posted to it. GTK and WebKit signals come back through static trampolines, which correct the
 * snapshot, and update() then schedules events for the listeners. Loads, scripts, bridge messages
 * and process ends are handed to member helpers. After destruction the widget pointers are null
 * and the snapshot says destroyed, which is what later calls test.
 */
#include "framework/gtk/web_window.hpp"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <string_view>
#include <utility>
#include <variant>

#include "common/geometry.hpp"
#include "framework/gtk/bridge.hpp"
#include "framework/gtk/bridge_endpoint.hpp"
#include "framework/gtk/downloads.hpp"
#include "framework/gtk/gobject_ptr.hpp"
#include "framework/gtk/main_queue.hpp"
#include "framework/gtk/monitors.hpp"
#include "framework/gtk/navigation.hpp"
#include "framework/gtk/permission_kinds.hpp"
#include "framework/gtk/scale.hpp"
#include "framework/gtk/user_content.hpp"
#include "framework/gtk/web_context.hpp"
#include "framework/gtk/x11.hpp"

namespace qm::fw::gtk_backend {

namespace {

Error closed_error() { return make_error("The window is closed."); }

// How long a window manager may take to tell the frame of a window not yet
// mapped. It answers within milliseconds, but on a loaded machine it may not
// be scheduled for a few hundred.
constexpr int frame_extents_wait_ms = 1000;

using WeakWindow = std::weak_ptr<WebWindow>;
// GLib calls this when the timeout source goes, whether it fired or was removed, so the weak
// pointer on the heap is freed exactly once.
void free_weak_window(gpointer weak) { std::unique_ptr<WeakWindow> owned(static_cast<WeakWindow*>(weak)); }

// The trampolines' guard: the window stays alive for the handler's length and
// nothing is thrown into GTK.
template <class F>
auto guarded(gpointer self, F&& handler, decltype(handler(std::declval<WebWindow&>())) fallback) {
  try {
    // shared_from_this() throws when no shared owner is left, and the fallback is returned. `keep`
    // also protects a handler that makes the last other owner let go.
    auto keep = static_cast<WebWindow*>(self)->shared_from_this();
    return handler(*keep);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "window event handler failed: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "window event handler failed\n");
  }
  return fallback;
}

void set_icon(GtkWindow* window, const Icon& icon) {
  // Widened before multiplying, so large dimensions do not wrap in a narrower type: 64 by 64
  // pixels need 64 * 64 * 4 = 16384 bytes. An empty icon, or one with any other byte count, leaves
  // the window without it.
  const std::size_t expected = std::size_t(icon.width) * icon.height * 4;
  if (icon.width == 0 || icon.height == 0 || icon.rgba.size() != expected) return;
  // g_bytes_new copies the pixels and the pixbuf keeps its own reference to that copy, so `icon`
  // may go after this call. Rows are packed, hence a stride of width * 4.
  GBytesPtr bytes(g_bytes_new(icon.rgba.data(), icon.rgba.size()));
  auto pixbuf = adopt(gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, int(icon.width),
                                                int(icon.height), int(icon.width * 4)));
  gtk_window_set_icon(window, pixbuf.get());
}

// Runs `job` from the main loop, after the current callback.
void run_later(std::function<void()> job) {
  using Job = std::function<void()>;
  // The idle source takes the job over through release(); its destroy notify frees it even when
  // the source is removed before it ran.
  auto owned = std::make_unique<Job>(std::move(job));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        run_guarded("a queued window job", [&] { (*static_cast<Job*>(data))(); });
        return G_SOURCE_REMOVE;
      },
      owned.release(), [](gpointer data) { std::unique_ptr<Job> done(static_cast<Job*>(data)); });
}

// Only what is copied here can reach the event listeners. The snapshot's visible, fullscreen,
// decorated and url are left out, so a change to one of these alone yields the same facts as
// before.
WindowFacts facts_of(const WindowSnapshot& s) {
  WindowFacts facts;
  facts.outer_position = s.outer_position;
  facts.inner_size = s.inner_size;
  facts.focused = s.focused;
  facts.scale_factor = s.scale_factor;
  facts.monitor = s.monitor;
  facts.minimized = s.minimized;
  facts.maximized = s.maximized;
  return facts;
}

WebProcessEnd end_of(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED: return WebProcessEnd::Crashed;
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return WebProcessEnd::MemoryLimit;
    // Also takes in reasons this code does not know by name.
    default: return WebProcessEnd::Terminated;
  }
}

}  // namespace

Result<std::shared_ptr<WebWindow>> WebWindow::create(WindowConfig config, std::weak_ptr<WindowHost> host,
                                                     WebKitWebContext* context, const std::optional<Icon>& icon,
                                                     const std::string& invoke_key) {
  const std::string url =
      config.url.kind == WebviewUrl::Kind::Local ? local_asset_url(config.url.value) : config.url.value;
  // The peek yields null for text without a scheme: "index.html" is refused, "about:blank" passes.
  // Checking before anything is built means a bad URL leaves no widget behind.
  if (!g_uri_peek_scheme(url.c_str())) return make_error("Not an absolute URL: " + url);
  // Building is split from the constructor because build() needs weak_from_this(), which works
  // only once a shared owner exists. The constructor moves the callbacks out of `config`; build()
  // reads the plain values that remain.
  auto window = std::make_shared<WebWindow>(Key{}, config, std::move(host), invoke_key);
  window->build(config, context, icon);
  // After build(), so that no handler meets a window without its first snapshot, and before the
  // first load, so that none of its signals is missed.
  window->connect_signals();
  // The load starts the web process, the longest wait of a first page: it
  // goes first, and the window manager's answer about the frame comes meanwhile.
  if (config.load_when_needed && !config.visible) {
    // Kept until show(), or a script that needs a page, calls load_deferred_page().
    window->deferred_url_ = url;
  } else {
    window->navigate_now(url);
  }
  // The frame is asked for before center(), which places the window by its outer size, and showing
  // comes last, so the window is mapped with its position already requested. A window that cannot
  // be centered is still created.
  window->expect_frame(config.decorations);
  if (config.center) (void)window->center();
  if (config.visible) gtk_widget_show(window->window_);
  return window;
}

// bridge_ is built from the members label_ and invoke_key_, so both have to be declared ahead of
// it in the class: members are initialised in declaration order, not in the order written here.
WebWindow::WebWindow(Key, WindowConfig& config, std::weak_ptr<WindowHost> host, const std::string& invoke_key)
    : label_(config.label),
      host_(std::move(host)),
      page_load_listeners_(std::move(config.page_load_listeners)),
      on_close_request_(std::move(config.on_close_request)),
      on_new_window_(std::move(config.on_new_window)),
      on_permission_(std::move(config.on_permission)),
      on_download_(std::move(config.on_download)),
      on_web_process_end_(std::move(config.on_web_process_end)),
      invoke_key_(invoke_key),
      bridge_(label_, invoke_key_),
      navigation_(std::move(config.on_navigation),
                  [this](const NewWindowRequest& request) { offer_new_window(on_new_window_, *this, request); }) {}

WebWindow::~WebWindow() {
  // Only reached with a live widget when the application goes away first (main thread).
  if (window_) {
    // The handlers must go first: gtk_widget_destroy emits "destroy" before it returns, and
    // on_destroy would ask for a shared pointer to an object that no longer has an owner. After a
    // normal close handle_destroyed() has set window_ to null and nothing is left to do.
    g_signal_handlers_disconnect_by_data(content_.get(), this);
    g_signal_handlers_disconnect_by_data(webview_, this);
    g_signal_handlers_disconnect_by_data(window_, this);
    evaluator_.shut_down();
    gtk_widget_destroy(window_);
  }
}

void WebWindow::build(const WindowConfig& config, WebKitWebContext* context, const std::optional<Icon>& icon) {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(window_);
  gtk_window_set_title(window, config.title.c_str());
  gtk_window_set_decorated(window, config.decorations);
  // GTK gives a window that is not resizable, around a webview that asks for
  // no size, at least 200 pixels of height; fixed size hints keep its own.
  gtk_window_set_resizable(window, TRUE);
  // GTK was just told TRUE, so this flag alone remembers a fixed size; apply_size_hints() turns it
  // into equal minimum and maximum hints.
  resizable_ = config.resizable;
  gtk_window_set_keep_above(window, config.always_on_top);
  // A window created unfocused must not take the focus when it is shown.
  gtk_window_set_focus_on_map(window, config.focused);
  gtk_window_set_skip_taskbar_hint(window, config.skip_taskbar);
  gtk_window_set_skip_pager_hint(window, config.skip_taskbar);
  if (config.visible_on_all_workspaces) gtk_window_stick(window);
  if (icon) set_icon(window, *icon);
  // No client-side decorations are ever drawn, so an undecorated window has no
  // shadow of its own and `shadow` asks for nothing more on X11.
  if (config.transparent) {
    // The visual has to be chosen before the window is realized, which expect_frame() may do soon
    // after. Without an RGBA visual the default one stays.
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window_))) {
      gtk_widget_set_visual(window_, visual);
    }
    gtk_widget_set_app_paintable(window_, TRUE);
  }

  const int scale = std::max(1, gtk_widget_get_scale_factor(window_));
  // The first state is gathered here and stored in one go at the end, so no reader sees part of
  // it.
  WindowSnapshot initial;
  initial.scale_factor = scale;
  if (config.min_inner_size) minimum_ = request_min_size(initial, Size{*config.min_inner_size}).minimum;
  const SizeRequest size = request_size(initial, Size{config.inner_size});
  // Remembered for a resizable window too, though the hints use it only when resizable_ is false.
  pinned_ = size;
  apply_size_hints();
  gtk_window_set_default_size(window, size.width, size.height);

  // Made before the view because "web-context" and "user-content-manager" can be given to a view
  // only at construction.
  content_ = make_user_content(invoke_key_, config.initialization_scripts);
  GtkWidget* view = GTK_WIDGET(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content_.get(), nullptr));
  webview_ = WEBKIT_WEB_VIEW(view);
  set_preconnect(webview_, config.preconnect);
  // A scheme registered as local gets the isolation of file: URLs, where every
  // path is an origin of its own (no fetch of its own assets, no access to its
  // own frames). This makes the local asset origin one origin; file: URLs stay
  // unreadable to it, and no window ever navigates to one.
  webkit_settings_set_allow_file_access_from_file_urls(webkit_web_view_get_settings(webview_), TRUE);
  if (config.transparent) {
    // The view paints an opaque background of its own unless told otherwise, which would cover the
    // transparent window.
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(webview_, &clear);
  }
  gtk_container_add(GTK_CONTAINER(window_), view);  // the window owns the view from here
  gtk_widget_show(view);

  std::optional<Monitor> monitor;
  if (auto host = host_.lock()) monitor = host->fallback_monitor();
  initial.decorated = config.decorations;
  initial.always_on_top = config.always_on_top;
  // No frame is known yet, so the outer size starts as the inner one until expect_frame() reports.
  initial.outer_size = initial.inner_size;
  initial.expected_size.reset();
  initial.monitor = std::move(monitor);
  listeners_.start_from(facts_of(initial));
  // Held weakly: a strong reference stored with the view would keep this window alive for as long
  // as the view lives, and the view goes only with the window.
  std::weak_ptr<WebWindow> weak = weak_from_this();
  set_download_policy(webview_, [weak](const DownloadRequest& request) -> std::optional<std::string> {
    auto self = weak.lock();
    if (!self) return std::nullopt;
    return decide_download(self->on_download_, *self, request);
  });
  // Locked for the store alone, after the host was asked for its monitor. update() is not used, as
  // there is no change to tell anyone about yet.
  std::lock_guard lock(snapshot_mutex_);
  snapshot_ = std::move(initial);
}

void WebWindow::connect_signals() {
  // Each handler gets the bare `this` as its data. The destructor and handle_destroyed()
  // disconnect by that same pointer, so a handler connected with other data would outlive both.
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(window_, "map-event", G_CALLBACK(on_map), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(on_window_state), this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(on_focus_in), this);
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(on_focus_out), this);
  g_signal_connect(window_, "notify::visible", G_CALLBACK(on_visible_changed), this);
  g_signal_connect(window_, "notify::scale-factor", G_CALLBACK(on_scale_changed), this);
  g_signal_connect(webview_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(webview_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(webview_, "notify::uri", G_CALLBACK(on_uri_changed), this);
  g_signal_connect(webview_, "load-failed", G_CALLBACK(on_load_failed), this);
  g_signal_connect(webview_, "user-message-received", G_CALLBACK(on_page_message), this);
  g_signal_connect(webview_, "permission-request", G_CALLBACK(on_permission_request), this);
  g_signal_connect(webview_, "create", G_CALLBACK(on_create), this);
  g_signal_connect(webview_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
  // The detail after "::" narrows the signal to messages posted to the bridge's own handler.
  const std::string bridge_signal = std::string("script-message-received::") + bridge_handler;
  g_signal_connect(content_.get(), bridge_signal.c_str(), G_CALLBACK(on_bridge_message), this);
}

void WebWindow::load_deferred_page() {
  if (deferred_url_.empty()) return;
  // Emptied before navigating, so a second call, even one made from within the navigation, finds
  // nothing to load.
  const std::string url = std::exchange(deferred_url_, std::string());
  navigate_now(url);
}

void WebWindow::navigate_now(const std::string& url) {
  // A refusal by navigation_ is silent: the caller of navigate() gets no error for it. The reload
  // after a web process has ended calls load() directly and does not pass through here.
  if (navigation_.program_navigation(url)) load(url);
}

void WebWindow::load(const std::string& url) {
  deferred_url_.clear();  // a navigation supersedes the page still waiting
  page_.request_begins();  // load_uri notifies the new URI before it returns
  webkit_web_view_load_uri(webview_, url.c_str());
  // The view may show the address in a normalised form, so page_ is given what the view reports.
  // The requested text stands in when the view has none.
  const char* shown = webkit_web_view_get_uri(webview_);
  page_.request_sent(shown ? shown : url);
}

// ---- snapshot

template <class T>
Result<T> WebWindow::read(T WindowSnapshot::*field) const {
  std::lock_guard lock(snapshot_mutex_);
  // The fields keep their last values after destruction, but these getters refuse them; snapshot()
  // and url() still hand them out.
  if (snapshot_.destroyed) return closed_error();
  return snapshot_.*field;
}

void WebWindow::update(const std::function<void(WindowSnapshot&)>& change) {
  {
    // `change` runs with the mutex held, so it must be short and must not call snapshot(), url()
    // or update(), which take the same mutex. The lock is released before events are scheduled.
    std::lock_guard lock(snapshot_mutex_);
    change(snapshot_);
  }
  schedule_events();
}

void WebWindow::schedule_events() {
  // Only a caller that wins the claim queues a job. The job reads the snapshot when it runs, so
  // changes made in the meantime are reported along with the first.
  if (!listeners_.claim_delivery()) return;
  auto host = host_.lock();
  if (!host) return;
  std::weak_ptr<WebWindow> weak = weak_from_this();
  auto job = [weak] {
    if (auto self = weak.lock()) self->publish_events();
  };
  // Never inside the call that made the change.
  if (host->on_main_thread()) {
    run_later(std::move(job));
  } else {
    (void)host->post(std::move(job));
  }
}

void WebWindow::publish_events() {
  // Works on a copy, so listeners run without the mutex and may call back into the window. A
  // destroyed window publishes nothing; the host learns of its end from handle_destroyed().
  const WindowSnapshot now = snapshot();
  if (now.destroyed) return;
  listeners_.publish(*this, facts_of(now));
}

ListenerId WebWindow::add_event_listener(WindowEventListener listener) { return listeners_.add(std::move(listener)); }

void WebWindow::remove_event_listener(ListenerId id) { listeners_.remove(id); }

WindowSnapshot WebWindow::snapshot() const {
  // The copy holds one moment's state. Two separate getters may fall on either side of a change,
  // so values that belong together should be read from one snapshot.
  std::lock_guard lock(snapshot_mutex_);
  return snapshot_;
}

// These can be called from any thread and show a request as soon as it is noted: is_maximized() is
// true right after maximize(), before the window manager has acted, and the next window-state
// event replaces it with the real state.
Result<bool> WebWindow::is_visible() const { return read(&WindowSnapshot::visible); }
Result<bool> WebWindow::is_minimized() const { return read(&WindowSnapshot::minimized); }
Result<bool> WebWindow::is_maximized() const { return read(&WindowSnapshot::maximized); }
Result<bool> WebWindow::is_fullscreen() const { return read(&WindowSnapshot::fullscreen); }
Result<bool> WebWindow::is_focused() const { return read(&WindowSnapshot::focused); }
Result<bool> WebWindow::is_decorated() const { return read(&WindowSnapshot::decorated); }
Result<bool> WebWindow::is_always_on_top() const { return read(&WindowSnapshot::always_on_top); }
Result<PhysicalSize> WebWindow::inner_size() const { return read(&WindowSnapshot::inner_size); }
Result<PhysicalSize> WebWindow::outer_size() const { return read(&WindowSnapshot::outer_size); }
Result<PhysicalPosition> WebWindow::inner_position() const { return read(&WindowSnapshot::inner_position); }
Result<PhysicalPosition> WebWindow::outer_position() const { return read(&WindowSnapshot::outer_position); }
Result<double> WebWindow::scale_factor() const { return read(&WindowSnapshot::scale_factor); }
Result<std::optional<Monitor>> WebWindow::current_monitor() const { return read(&WindowSnapshot::monitor); }

std::string WebWindow::url() const {
  std::lock_guard lock(snapshot_mutex_);
  return snapshot_.url;
}

// ---- operations

Result<void> WebWindow::operate(std::function<void(WebWindow&)> op) {
  auto host = host_.lock();
  if (!host) return make_error("The application has ended.");
  if (host->on_main_thread()) {
    // On the main thread window_ itself can be tested. Other threads must not touch it and go by
    // the snapshot's destroyed flag instead.
    if (!window_) return closed_error();
    op(*this);
    return {};
  }
  if (snapshot().destroyed) return closed_error();
  std::weak_ptr<WebWindow> weak = weak_from_this();
  // From another thread, success means queued, not done. The window may be destroyed between
  // posting and running, so the job tests window_ again and then drops `op` without a word.
  const bool queued = host->post([weak, op = std::move(op)] {
    auto self = weak.lock();
    if (self && self->window_) op(*self);
  });
  if (!queued) return make_error("The event loop has ended.");
  return {};
}

Result<void> WebWindow::show() {
  update([](WindowSnapshot& s) { s.visible = true; });
  return operate([](WebWindow& w) {
    w.load_deferred_page();
    gtk_widget_show(w.window_);
    // A window shown again is placed by the window manager as it likes (openbox
    // cascades it) unless a position asked for while hidden is asked again once mapped.
    const WindowSnapshot now = w.snapshot();
    if (now.expected_position) {
      // The expected position is in physical pixels, while gtk_window_move takes logical ones: at
      // scale 2 a physical x of 300 is asked for as 150.
      const int scale = std::max(1, gtk_widget_get_scale_factor(w.window_));
      gtk_window_move(GTK_WINDOW(w.window_), logical_coordinate(now.expected_position->x, scale),
                      logical_coordinate(now.expected_position->y, scale));
    }
  });
}

Result<void> WebWindow::hide() {
  update([](WindowSnapshot& s) { s.visible = false; });
  return operate([](WebWindow& w) { gtk_widget_hide(w.window_); });
}

Result<void> WebWindow::set_focus() {
  // Noted as focused ahead of the window manager's decision; the focus events set the value from
  // then on.
  update([](WindowSnapshot& s) { s.focused = true; });
  return operate([](WebWindow& w) { w.present(); });
}

Result<void> WebWindow::minimize() {
  update([](WindowSnapshot& s) { s.minimized = true; });
  return operate([](WebWindow& w) { gtk_window_iconify(GTK_WINDOW(w.window_)); });
}

Result<void> WebWindow::unminimize() {
  update([](WindowSnapshot& s) { s.minimized = false; });
  return operate([](WebWindow& w) { gtk_window_deiconify(GTK_WINDOW(w.window_)); });
}

Result<void> WebWindow::maximize() {
  update([](WindowSnapshot& s) { s.maximized = true; });
  return operate([](WebWindow& w) { gtk_window_maximize(GTK_WINDOW(w.window_)); });
}

Result<void> WebWindow::unmaximize() {
  update([](WindowSnapshot& s) { s.maximized = false; });
  return operate([](WebWindow& w) { gtk_window_unmaximize(GTK_WINDOW(w.window_)); });
}

Result<void> WebWindow::set_fullscreen(bool fullscreen) {
  update([&](WindowSnapshot& s) { s.fullscreen = fullscreen; });
  return operate([fullscreen](WebWindow& w) {
    if (fullscreen) {
      gtk_window_fullscreen(GTK_WINDOW(w.window_));
    } else {
      gtk_window_unfullscreen(GTK_WINDOW(w.window_));
    }
  });
}

Result<void> WebWindow::set_size(Size size) {
  SizeRequest request;
  // The numbers are worked out from the snapshot on the calling thread and travel to the main
  // thread by value, so `op` holds no reference to this call's locals.
  update([&](WindowSnapshot& s) { request = request_size(s, size); });
  return operate([request](WebWindow& w) {
    // A fixed window is held by equal minimum and maximum hints. They have to move to the new size
    // first, or the resize below would be limited to the old one.
    if (!w.resizable_) {
      w.pinned_ = request;
      w.apply_size_hints();
    }
    gtk_window_set_default_size(GTK_WINDOW(w.window_), request.width, request.height);
    gtk_window_resize(GTK_WINDOW(w.window_), request.width, request.height);
    // Noted after the GTK calls, so the recorded time is that of the request itself and not of a
    // job still waiting in the queue.
    w.size_requested(request.expected);
  });
}

Result<void> WebWindow::set_min_size(std::optional<Size> size) {
  MinSizeRequest request;
  update([&](WindowSnapshot& s) { request = request_min_size(s, size); });
  return operate([request](WebWindow& w) {
    // Without a minimum this removes the one set before.
    w.apply_min_size(request.minimum);
    // A size in `raised` is followed up like one asked for through set_size(); without it no size
    // change is expected.
    if (request.raised) w.size_requested(*request.raised);
  });
}

Result<void> WebWindow::set_position(Position position) {
  PositionRequest request;
  update([&](WindowSnapshot& s) { request = request_position(s, position); });
  return operate([request](WebWindow& w) {
    gtk_window_move(GTK_WINDOW(w.window_), request.x, request.y);
    w.position_requested(request.expected);
  });
}

Result<void> WebWindow::center() {
  const WindowSnapshot s = snapshot();
  if (s.destroyed) return closed_error();
  // A window that has not been placed may have no monitor of its own yet; the host's fallback is
  // used then.
  std::optional<Monitor> monitor = s.monitor;
  if (!monitor) {
    if (auto host = host_.lock()) monitor = host->fallback_monitor();
  }
  if (!monitor) return make_error("No monitor to center the window on.");
  const PhysicalRect& area = monitor->work_area;
  // With a work area 1920 wide starting at 0, a window 800 wide goes to 0 + (1920 - 800) / 2 =
  // 560. Computing in double lets a window wider than the area go negative instead of wrapping:
  // 2000 wide gives -40.
  const double x = area.position.x + (double(area.size.width) - s.outer_size.width) / 2;
  const double y = area.position.y + (double(area.size.height) - s.outer_size.height) / 2;
  return set_position(PhysicalPosition{round_to_i32(x), round_to_i32(y)});
}

Result<void> WebWindow::set_always_on_top(bool on_top) {
  update([&](WindowSnapshot& s) { s.always_on_top = on_top; });
  return operate([on_top](WebWindow& w) { gtk_window_set_keep_above(GTK_WINDOW(w.window_), on_top); });
}

Result<void> WebWindow::set_decorations(bool decorations) {
  update([&](WindowSnapshot& s) { s.decorated = decorations; });
  return operate([decorations](WebWindow& w) {
    gtk_window_set_decorated(GTK_WINDOW(w.window_), decorations);
    // A mapped window has its frame measured by refresh_geometry(); only one not yet mapped needs
    // the window manager asked in advance.
    if (!gtk_widget_get_mapped(w.window_)) w.expect_frame(decorations);
  });
}

Result<void> WebWindow::set_visible_on_all_workspaces(bool visible) {
  // Not noted in the snapshot, which means no getter here can tell it.
  return operate([visible](WebWindow& w) {
    if (visible) {
      gtk_window_stick(GTK_WINDOW(w.window_));
    } else {
      gtk_window_unstick(GTK_WINDOW(w.window_));
    }
  });
}

Result<void> WebWindow::set_title(std::string title) {
  return operate([title = std::move(title)](WebWindow& w) { gtk_window_set_title(GTK_WINDOW(w.window_), title.c_str()); });
}

Result<void> WebWindow::close() {
  return operate([](WebWindow& w) {
    // Asks the same question as the window's own close button. destroy_now() closes without
    // asking.
    if (w.close_request_answer() == CloseAnswer::Close) w.destroy_now();
  });
}

CloseAnswer WebWindow::close_request_answer() {
  // The host hears of the request before the answer is known, so it is told of requests that end
  // in Keep as well.
  if (auto host = host_.lock()) host->window_close_requested(label_);
  return AppCore::answer_close_request(*this, on_close_request_);
}

Result<void> WebWindow::eval(std::string script) {
  return operate([script = std::move(script)](WebWindow& w) {
    // A script needs a page to run in, so it ends the wait for a deferred one even while the
    // window stays hidden.
    w.load_deferred_page();
    w.evaluator_.evaluate(w.webview_, script, {});
  });
}

Result<void> WebWindow::eval_with_result(std::string script, EvalCallback callback) {
  // Without a callback there is no one to take the result, so this becomes a plain eval().
  // call_with_result() treats the same case as an error.
  if (!callback) return eval(std::move(script));
  return operate([script = std::move(script), callback = std::move(callback)](WebWindow& w) {
    w.load_deferred_page();
    w.evaluator_.evaluate(w.webview_, script, callback);
  });
}

Result<void> WebWindow::call_with_result(std::string body, std::string argument, EvalCallback callback) {
  if (!callback) return make_error("call_with_result needs a callback");
  // Checked on the calling thread so that the caller gets the error as the return value and not a
  // job that fails later. Because a length is given, a NUL byte inside the text also counts as
  // invalid.
  if (!g_utf8_validate(argument.data(), static_cast<gssize>(argument.size()), nullptr)) {
    return make_error("The argument is not UTF-8 text");
  }
  return operate([body = std::move(body), argument = std::move(argument), callback = std::move(callback)](WebWindow& w) {
    w.load_deferred_page();
    w.evaluator_.call(w.webview_, body, argument, callback);
  });
}

Result<void> WebWindow::navigate(std::string url) {
  // Tests only the form of the address. Whether it may be visited is decided by navigation_ on the
  // main thread.
  if (!g_uri_peek_scheme(url.c_str())) return make_error("Not an absolute URL: " + url);
  return operate([url = std::move(url)](WebWindow& w) { w.navigate_now(url); });
}

void WebWindow::attach_app_menu(const Menu& menu, const MenuBarActions& actions) {
  // The first menu stays: a later call changes nothing, so the key handler below is connected at
  // most once.
  if (!window_ || app_menu_) return;
  GObjectPtr<GtkAccelGroup> accelerators = adopt(gtk_accel_group_new());
  app_menu_ = build_app_menu(menu, actions, accelerators.get());
  // The window takes its own reference to the group, so the local one may go at the end of this
  // method.
  gtk_window_add_accel_group(GTK_WINDOW(window_), accelerators.get());
  gtk_menu_attach_to_widget(GTK_MENU(app_menu_), window_, nullptr);  // goes with the window
  // Makes the items visible; the menu itself appears only when it is popped up.
  gtk_widget_show_all(app_menu_);
  g_signal_connect(window_, "key-press-event", G_CALLBACK(on_menu_key), this);
}

void WebWindow::pop_up_app_menu(const GdkEvent* event) {
  if (!app_menu_ || !webview_) return;
  gtk_menu_popup_at_widget(GTK_MENU(app_menu_), GTK_WIDGET(webview_), GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST,
                           event);
  // Selecting the first item lets the arrow keys work at once. With FALSE nothing is selected when
  // that item is insensitive.
  gtk_menu_shell_select_first(GTK_MENU_SHELL(app_menu_), FALSE);
}

void WebWindow::execute_editing_command(const char* command) {
  if (webview_) webkit_web_view_execute_editing_command(webview_, command);
}

void WebWindow::destroy_now() {
  if (window_) gtk_widget_destroy(window_);  // "destroy" runs handle_destroyed
}

// ---- main thread

void WebWindow::refresh_geometry() {
  if (!window_) return;
  GeometryReport report;
  report.scale = std::max(1, gtk_widget_get_scale_factor(window_));
  int width = 0;
  int height = 0;
  // GTK answers in logical pixels: 800 by 600 at scale 2 is reported as 1600 by 1200 physical
  // ones.
  gtk_window_get_size(GTK_WINDOW(window_), &width, &height);
  report.inner = physical_size(width, height, report.scale);
  GdkWindow* surface = gtk_widget_get_window(window_);
  // Before the window is mapped its origin and frame say nothing about where it will be, so only
  // size and scale are reported as measured.
  report.placed = surface && gtk_widget_get_mapped(window_);
  if (report.placed) {
    int x = 0;
    int y = 0;
    // This is the corner of the content in root coordinates, while the frame extents below include
    // the window manager's border and title bar.
    gdk_window_get_origin(surface, &x, &y);
    report.inner_position = physical_position(x, y, report.scale);
    GdkRectangle extents{};
    gdk_window_get_frame_extents(surface, &extents);
    report.frame = physical_rect(extents, report.scale);
    report.monitor = monitor_of_window(surface);
  }
  report.now_us = g_get_monotonic_time();
  // Everything was asked of GTK before this point, so the mutex is not held during calls to the
  // display server.
  update([&](WindowSnapshot& s) { reconcile(s, report); });
}

void WebWindow::expect_frame(bool decorated) {
  // GTK learns the frame only once the window is mapped, too late for whoever
  // places the window before showing it.
  FrameExtents frame;
  // An undecorated window has no frame to ask about and reports the empty one.
  if (decorated) {
    // Realizing creates the window on the display server without showing it, which gives the
    // window manager something to answer for. The wait that follows blocks the main thread.
    gtk_widget_realize(window_);
    frame = x11_frame_extents(gtk_widget_get_window(window_), frame_extents_wait_ms);
  }
  update([&](WindowSnapshot& s) { frame_known(s, frame); });
}

void WebWindow::size_requested(PhysicalSize size) {
  // The qualification is needed: inside the class the bare name finds this method, not the
  // namespace's helper that works on a snapshot.
  update([&](WindowSnapshot& s) { gtk_backend::size_requested(s, size, g_get_monotonic_time()); });
  refresh_geometry_later();
}

void WebWindow::position_requested(PhysicalPosition position) {
  update([&](WindowSnapshot& s) { gtk_backend::position_requested(s, position, g_get_monotonic_time()); });
  refresh_geometry_later();
}

void WebWindow::refresh_geometry_later() {
  // A request the window manager refused sends no event: look again once the grace period is over.
  auto weak = std::make_unique<WeakWindow>(weak_from_this());
  // Microseconds become milliseconds, with 50 added so that the timer fires after the grace period
  // and not on its edge: a grace of 500000 would give 550 ms. The weak pointer lets the window go
  // before then.
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, guint(geometry_grace_us / 1000 + 50),
      [](gpointer data) -> gboolean {
        if (auto self = static_cast<WeakWindow*>(data)->lock()) {
          run_guarded("geometry refresh", [&] { self->refresh_geometry(); });
        }
        return G_SOURCE_REMOVE;
      },
      weak.release(), free_weak_window);
}

void WebWindow::apply_min_size(const std::optional<SizeRequest>& minimum) {
  minimum_ = minimum;
  apply_size_hints();
}

void WebWindow::apply_size_hints() {
  GdkGeometry hints{};
  int flags = 0;
  if (minimum_) {
    hints.min_width = minimum_->width;
    hints.min_height = minimum_->height;
    flags = GDK_HINT_MIN_SIZE;
  }
  if (!resizable_) {
    // The fixed size never falls below the minimum: 400 by 300 pinned with a minimum of 500 by 200
    // gives 500 by 300 for both hints. Without a minimum the fields are still 0 and the pinned
    // size stands.
    hints.min_width = hints.max_width = std::max(pinned_.width, hints.min_width);
    hints.min_height = hints.max_height = std::max(pinned_.height, hints.min_height);
    flags = GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE;
  }
  // With no flags a null geometry is passed, which drops hints set by an earlier call.
  gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, flags ? &hints : nullptr, GdkWindowHints(flags));
}

void WebWindow::present() {
  // Window managers ignore a request stamped "now"; the server's time is accepted.
  GdkWindow* surface = gtk_widget_get_realized(window_) ? gtk_widget_get_window(window_) : nullptr;
  // `surface` is null for a window that is not realized yet.
  gtk_window_present_with_time(GTK_WINDOW(window_), x11_server_time(surface));
}

void WebWindow::handle_destroyed() {
  // The evaluator is shut down and the handlers are disconnected while the pointers are still
  // valid; only then are they cleared.
  evaluator_.shut_down();
  g_signal_handlers_disconnect_by_data(content_.get(), this);
  content_.reset();
  page_.forget_document();
  g_signal_handlers_disconnect_by_data(webview_, this);
  g_signal_handlers_disconnect_by_data(window_, this);
  // The menu and the view go with the window, so all three pointers are cleared together. Queued
  // jobs and later calls test them and return early.
  window_ = nullptr;
  app_menu_ = nullptr;
  webview_ = nullptr;
  update([](WindowSnapshot& s) {
    s.destroyed = true;
    s.visible = false;
    s.focused = false;
  });
  // Told last, so that a call the host makes back into this window already finds it closed.
  if (auto host = host_.lock()) host->window_destroyed(label_);
}

void WebWindow::handle_load(WebKitLoadEvent event) {
  switch (event) {
    case WEBKIT_LOAD_STARTED:
      // navigation_ and page_ are brought up to date before the listeners run, as a listener may
      // ask for the URL or navigate from inside its call.
      navigation_.load_started();
      page_.load_started();
      report_page_load(PageLoadEvent::Started);
      break;
    case WEBKIT_LOAD_COMMITTED: {
      const char* uri = webkit_web_view_get_uri(webview_);
      // The address goes to page_, then into the snapshot, and only then to the listeners, so one
      // that calls url() on Committed gets the new document's address.
      page_.load_committed(uri ? uri : "");
      publish_url();
      navigation_.load_committed(uri ? uri : "");
      report_page_load(PageLoadEvent::Committed);
      break;
    }
    case WEBKIT_LOAD_REDIRECTED:
      navigation_.main_frame_redirected();  // its target was decided before it was requested
      break;
    case WEBKIT_LOAD_FINISHED:
      // WebKit sends this after a failed load too, so Finished alone does not mean that the page
      // arrived.
      page_.load_finished();
      recovery_.load_finished();
      report_page_load(PageLoadEvent::Finished);
      break;
    default:
      break;
  }
}

void WebWindow::handle_uri_changed() {
  const char* uri = webkit_web_view_get_uri(webview_);
  // Also covers address changes without a new load, such as a fragment move or history.pushState.
  page_.uri_changed(uri ? uri : "");
  publish_url();
}

void WebWindow::publish_url() {
  update([&](WindowSnapshot& s) {
    // page_ decides which address is shown, which need not be the one the view reports at this
    // moment.
    if (s.url != page_.url()) s.url = page_.url();
  });
}

gboolean WebWindow::handle_load_failed(const std::string& uri, const GError* error) {
  // navigation_ looks first, because a failure may be the result of its own holding back of a
  // request; TRUE keeps WebKit from putting up its error page.
  if (navigation_.main_frame_failed(webview_, uri, error)) return TRUE;
  // A cancelled or superseded load leaves the document as it is anyway.
  if (!error || g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
      g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE)) {
    return FALSE;
  }
  // WebKit's own error page would replace the document; pages show their own
  // offline view instead (the splash page does when the login page is out of reach).
  std::fprintf(stderr, "%s: a page failed to load: %s\n", label_.c_str(), error->message);
  return TRUE;
}

void WebWindow::handle_permission(WebKitPermissionRequest* request) {
  const PermissionRequest asked{permission_kinds(request), page_.url()};
  // Answered on the spot either way, so no request is left pending.
  if (decide_permission(on_permission_, *this, asked)) {
    webkit_permission_request_allow(request);
  } else {
    webkit_permission_request_deny(request);
  }
}

void WebWindow::handle_web_process_end(WebKitWebProcessTerminationReason reason) {
  // Its document died with the process. Forgetting it first lets settle() drop the outcomes of
  // calls still running, but the address must survive, as it is read on the next line.
  page_.forget_document();
  auto reload = recovery_.ended(on_web_process_end_, *this, end_of(reason), page_.url());
  if (!reload) return;
  // Not from inside the engine's own notification.
  std::weak_ptr<WebWindow> weak = weak_from_this();
  // The window may be closed before the job runs, so both the object and its view are tested
  // again.
  run_later([weak, url = std::move(*reload)] {
    auto self = weak.lock();
    if (self && self->webview_) self->load(url);
  });
}

void WebWindow::handle_bridge_message(JSCValue* value) {
  // The bridge's world posts its hellos and calls as text, and an admitted
  // call's arguments as parts {kind, doc, id, last, text}.
  struct Sink final : BridgeSink {
    // A plain reference is enough, as the sink lives on the stack for one message. Whatever
    // outlasts the message must hold the window weakly, as run() does.
    WebWindow& window;
    explicit Sink(WebWindow& w) : window(w) {}
    Result<AdmittedCall> admit(const PageCallEnvelope& envelope) override {
      auto host = window.host_.lock();
      if (!host) return make_error("The calling window does not exist.");
      return host->admit_page_call(envelope);
    }
    // Asks the page's end of the bridge for the arguments of an admitted call. They arrive later
    // as part objects, which the second half of this method reads.
    void pull(const std::string& document, std::uint64_t id) override {
      window.evaluator_.evaluate(window.webview_, bridge_pull_script(document, id), {}, bridge_world);
    }
    void run(AdmittedCall call, std::string args, const std::string& document, std::uint64_t id) override {
      auto host = window.host_.lock();
      if (!host) return;
      std::weak_ptr<WebWindow> weak = window.weak_from_this();
      // The outcome may come long after this message: the weak pointer covers a window that has
      // gone, settle() a page that has been replaced.
      host->run_page_call(std::move(call), std::move(args),
                          [weak, document, id](Result<nlohmann::json> outcome) {
                            if (auto self = weak.lock()) self->settle(document, id, outcome);
                          });
    }
    void refuse(const std::string& document, std::uint64_t id, const Error& error) override {
      window.settle(document, id, error);
    }
  } sink(*this);

  if (value && jsc_value_is_string(value)) {
    GCharPtr text(jsc_value_to_string(value));
    // A failed conversion is passed on as empty text.
    bridge_.receive(text ? std::string_view(text.get()) : std::string_view(), page_, sink);
    return;
  }
  if (value && jsc_value_is_object(value)) {
    const auto property = [value](const char* name) {
      return GObjectPtr<JSCValue>(jsc_value_object_get_property(value, name));
    };
    const auto kind = property("kind");
    const auto doc = property("doc");
    const auto id = property("id");
    const auto last = property("last");
    const auto text = property("text");
    // Types are checked before any value is converted, since a conversion would quietly turn
    // something else into text or a number.
    if (kind && doc && id && last && text && jsc_value_is_string(kind.get()) && jsc_value_is_string(doc.get()) &&
        jsc_value_is_number(id.get()) && jsc_value_is_boolean(last.get()) && jsc_value_is_string(text.get())) {
      GCharPtr kind_text(jsc_value_to_string(kind.get()));
      GCharPtr doc_text(jsc_value_to_string(doc.get()));
      // JavaScript numbers are doubles, so the id must be whole and between 1 and 2^53 - 1, where
      // each integer is exact: 7 passes, while 0, 1.5 and NaN do not. The range is tested before
      // the cast, because casting a double that does not fit is undefined.
      const double number = jsc_value_to_double(id.get());
      if (kind_text && doc_text && std::string_view(kind_text.get()) == "part" && number >= 1 &&
          number <= 9007199254740991.0 && number == static_cast<double>(static_cast<std::uint64_t>(number))) {
        BridgePart part{doc_text.get(), static_cast<std::uint64_t>(number), jsc_value_to_boolean(last.get()) != 0, {}};
        // The text of a part nobody waits for stays in the engine.
        if (!bridge_.awaits(part.document, part.id)) return;
        GCharPtr piece(jsc_value_to_string(text.get()));
        if (piece) part.text = piece.get();
        bridge_.receive_part(std::move(part), page_, sink);
        return;
      }
    }
  }
  // Reached by a missing value, an object lacking a property, a wrong type and an id out of range
  // alike. The content is not printed.
  std::fprintf(stderr, "command bridge: dropped a message of an unknown shape\n");
}

void WebWindow::settle(const std::string& document, std::uint64_t id, const Result<nlohmann::json>& outcome) {
  // The bridge's end in the page checks the document again: a new one may have
  // committed while the script was on its way.
  if (!webview_ || !page_.is_current(document)) return;
  evaluator_.evaluate(webview_, bridge_reply_script(document, id, outcome), {}, bridge_world);
}

void WebWindow::report_page_load(PageLoadEvent event) {
  if (page_load_listeners_.empty()) return;
  // Read once before the loop: a listener may navigate, and the ones after it should still be told
  // the address this event is about.
  const char* uri = webkit_web_view_get_uri(webview_);
  const std::string url = uri ? uri : "";
  for (const auto& listener : page_load_listeners_) {
    if (listener) run_guarded("page-load handler", [&] { listener(*this, event, url); });
  }
}

// ---- trampolines

gboolean WebWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  // If the handler throws, the fallback lets the window close, so a failing close hook cannot
  // leave a window that will not go away.
  return guarded(self, [](WebWindow& w) {
    // FALSE: GTK goes on to destroy the window.
    return w.close_request_answer() == CloseAnswer::Keep ? TRUE : FALSE;
  }, FALSE);
}

gboolean WebWindow::on_menu_key(GtkWidget*, GdkEventKey* event, gpointer self) {
  return guarded(self, [event](WebWindow& w) -> gboolean {
    // The mask drops Caps Lock and Num Lock, so F10 works with them on. Together with Shift, Ctrl
    // or Alt the key is left to other handlers.
    const auto modifiers = event->state & gtk_accelerator_get_default_mod_mask();
    if (event->keyval != GDK_KEY_F10 || modifiers != 0) return FALSE;
    w.pop_up_app_menu(reinterpret_cast<GdkEvent*>(event));
    return TRUE;
  }, FALSE);
}

void WebWindow::on_destroy(GtkWidget*, gpointer self) {
  // The strong reference in guarded() matters most here: the host may let go of the window when
  // told of its end, and the object has to last until this returns. The 0 only gives guarded() a
  // value to return.
  guarded(self, [](WebWindow& w) {
    w.handle_destroyed();
    return 0;
  }, 0);
}

gboolean WebWindow::on_configure(GtkWidget*, GdkEvent*, gpointer self) {
  return guarded(self, [](WebWindow& w) {
    w.refresh_geometry();
    // FALSE lets the event go on to GtkWindow's own handler, which has to take up the new size.
    return FALSE;
  }, FALSE);
}

gboolean WebWindow::on_map(GtkWidget*, GdkEvent*, gpointer self) {
  return guarded(self, [](WebWindow& w) {
    // The first moment at which position, frame and monitor can be measured.
    w.refresh_geometry();
    return FALSE;
  }, FALSE);
}

gboolean WebWindow::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
  const GdkWindowState state = event->new_window_state;
  return guarded(self, [state](WebWindow& w) {
    w.update([state](WindowSnapshot& s) {
      // The event carries the whole new state, so each flag is set or cleared: one with only the
      // maximized bit also ends minimized and fullscreen.
      s.minimized = (state & GDK_WINDOW_STATE_ICONIFIED) != 0;
      s.maximized = (state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
      s.fullscreen = (state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    });
    return FALSE;
  }, FALSE);
}

gboolean WebWindow::on_focus_in(GtkWidget*, GdkEvent*, gpointer self) {
  return guarded(self, [](WebWindow& w) {
    w.update([](WindowSnapshot& s) { s.focused = true; });
    return FALSE;
  }, FALSE);
}

gboolean WebWindow::on_focus_out(GtkWidget*, GdkEvent*, gpointer self) {
  return guarded(self, [](WebWindow& w) {
    w.update([](WindowSnapshot& s) { s.focused = false; });
    return FALSE;
  }, FALSE);
}

void WebWindow::on_visible_changed(GObject*, GParamSpec*, gpointer self) {
  guarded(self, [](WebWindow& w) {
    const bool visible = gtk_widget_get_visible(w.window_);
    // Catches visibility changes that did not come through show() or hide().
    w.update([visible](WindowSnapshot& s) { s.visible = visible; });
    return 0;
  }, 0);
}

void WebWindow::on_scale_changed(GObject*, GParamSpec*, gpointer self) {
  guarded(self, [](WebWindow& w) {
    // The physical size changes even when the logical one does not: 800 logical pixels are 800
    // physical at scale 1 and 1600 at scale 2.
    w.refresh_geometry();
    return 0;
  }, 0);
}

gboolean WebWindow::on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer self) {
  // guarded() is not used, as its fallback is only a return value and here the decision itself
  // must be refused too.
  try {
    auto keep = static_cast<WebWindow*>(self)->shared_from_this();
    return keep->navigation_.decide(view, decision, type);
  } catch (...) {
    // Undecidable: refused.
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
}

void WebWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  guarded(self, [event](WebWindow& w) {
    w.handle_load(event);
    return 0;
  }, 0);
}

gboolean WebWindow::on_page_message(WebKitWebView*, WebKitUserMessage* message, gpointer self) {
  // Messages from the web process, among them the navigation guard's word that it held back a
  // denied request.
  return guarded(self, [message](WebWindow& w) { return w.navigation_.page_message(message) ? TRUE : FALSE; }, FALSE);
}

gboolean WebWindow::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer self) {
  const std::string failing = uri ? uri : "";
  // A handler that throws still answers TRUE, so WebKit's error page does not replace the
  // document.
  return guarded(self, [&](WebWindow& w) { return w.handle_load_failed(failing, error); }, TRUE);
}

gboolean WebWindow::on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer self) {
  const gboolean handled = guarded(self, [request](WebWindow& w) {
    w.handle_permission(request);
    return TRUE;
  }, FALSE);
  // The handler may have thrown before it answered; such a request is denied rather than left
  // open.
  if (!handled) webkit_permission_request_deny(request);
  return TRUE;
}

GtkWidget* WebWindow::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer self) {
  guarded(self, [action](WebWindow& w) {
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    // An action without a request or an address is offered with an empty URL. The comparison turns
    // WebKit's gboolean into a real bool.
    offer_new_window(w.on_new_window_, w, {uri ? uri : "", webkit_navigation_action_is_user_gesture(action) != FALSE});
    return 0;
  }, 0);
  return nullptr;  // the engine never makes a window of its own
}

void WebWindow::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
  guarded(self, [reason](WebWindow& w) {
    w.handle_web_process_end(reason);
    return 0;
  }, 0);
}

void WebWindow::on_bridge_message(WebKitUserContentManager*, WebKitJavascriptResult* message, gpointer self) {
  guarded(self, [message](WebWindow& w) {
    // The value belongs to `message`, so it is neither released here nor kept after the handler
    // returns.
    w.handle_bridge_message(message ? webkit_javascript_result_get_js_value(message) : nullptr);
    return 0;
  }, 0);
}

void WebWindow::on_uri_changed(GObject*, GParamSpec*, gpointer self) {
  guarded(self, [](WebWindow& w) {
    // Also runs from inside load(), between request_begins() and request_sent(), so page_ has to
    // cope with a new address while its request is still being made.
    w.handle_uri_changed();
    return 0;
  }, 0);
}

}  // namespace qm::fw::gtk_backend
