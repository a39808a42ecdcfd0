// A GtkWindow holding one WebKitWebView. The widgets belong to the main thread;
// getters read a snapshot that the main thread keeps current.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "framework/app.hpp"
#include "framework/gtk/app_menu.hpp"
#include "framework/gtk/bridge_endpoint.hpp"
#include "framework/gtk/committed_page.hpp"
#include "framework/gtk/gobject_ptr.hpp"
#include "framework/gtk/navigation.hpp"
#include "framework/gtk/script_eval.hpp"
#include "framework/gtk/window_geometry.hpp"
#include "framework/gtk/window_host.hpp"
#include "framework/window.hpp"

namespace qm::fw::gtk_backend {

class WebWindow final : public Window, public std::enable_shared_from_this<WebWindow> {
  struct Key {};

 public:
  // Main thread.
  static Result<std::shared_ptr<WebWindow>> create(WindowConfig config, std::weak_ptr<WindowHost> host,
                                                   WebKitWebContext* context, const std::optional<Icon>& icon,
                                                   const std::string& invoke_key);
  WebWindow(Key, WindowConfig& config, std::weak_ptr<WindowHost> host, const std::string& invoke_key);
  ~WebWindow() override;
  WebWindow(const WebWindow&) = delete;
  WebWindow& operator=(const WebWindow&) = delete;

  const std::string& label() const override { return label_; }

  Result<bool> is_visible() const override;
  Result<bool> is_minimized() const override;
  Result<bool> is_maximized() const override;
  Result<bool> is_fullscreen() const override;
  Result<bool> is_focused() const override;
  Result<bool> is_decorated() const override;
  Result<bool> is_always_on_top() const override;
  Result<PhysicalSize> inner_size() const override;
  Result<PhysicalSize> outer_size() const override;
  Result<PhysicalPosition> inner_position() const override;
  Result<PhysicalPosition> outer_position() const override;
  Result<double> scale_factor() const override;
  Result<std::optional<Monitor>> current_monitor() const override;
  std::string url() const override;

  Result<void> show() override;
  Result<void> hide() override;
  Result<void> set_focus() override;
  Result<void> minimize() override;
  Result<void> unminimize() override;
  Result<void> maximize() override;
  Result<void> unmaximize() override;
  Result<void> set_fullscreen(bool fullscreen) override;
  Result<void> set_size(Size size) override;
  Result<void> set_min_size(std::optional<Size> size) override;
  Result<void> set_position(Position position) override;
  Result<void> center() override;
  Result<void> set_always_on_top(bool on_top) override;
  Result<void> set_decorations(bool decorations) override;
  Result<void> set_visible_on_all_workspaces(bool visible) override;
  Result<void> set_title(std::string title) override;
  Result<void> close() override;

  Result<void> eval(std::string script) override;
  Result<void> eval_with_result(std::string script, EvalCallback callback) override;
  Result<void> call_with_result(std::string body, std::string argument, EvalCallback callback) override;
  Result<void> navigate(std::string url) override;
  ListenerId add_event_listener(WindowEventListener listener) override;
  void remove_event_listener(ListenerId id) override;

  // Main thread, once: the application menu's keys, and the menu itself on F10.
  void attach_app_menu(const Menu& menu, const MenuBarActions& actions);
  // Main thread: one of WebKit's editing commands ("Copy", "Undo", ...) in the view.
  void execute_editing_command(const char* command);
  // Main thread: destroys the window now, without a close request (the exit sequence).
  void destroy_now();
  // Main thread: the toplevel window (a dialog's parent); null once destroyed.
  GtkWidget* toplevel_widget() const { return window_; }

 private:
  void build(const WindowConfig& config, WebKitWebContext* context, const std::optional<Icon>& icon);
  void connect_signals();
  // Main thread. A program navigation asks the hook first; a reload after the web process ended does not.
  void navigate_now(const std::string& url);
  void load(const std::string& url);
  // The first page of a window made with load_when_needed, once it is needed.
  void load_deferred_page();

  // Runs `op` now on the main thread, or queues it from another thread.
  Result<void> operate(std::function<void(WebWindow&)> op);
  template <class T>
  Result<T> read(T WindowSnapshot::*field) const;
  // Every change of the snapshot goes through here, so that listeners hear of it.
  void update(const std::function<void(WindowSnapshot&)>& change);
  WindowSnapshot snapshot() const;
  void schedule_events();
  void publish_events();

  // Main thread.
  void refresh_geometry();
  // Before the window is mapped: the frame it will get, from the window manager.
  void expect_frame(bool decorated);
  // The request reached GTK: the grace period for the expected value starts.
  void size_requested(PhysicalSize size);
  void position_requested(PhysicalPosition position);
  void refresh_geometry_later();
  void apply_min_size(const std::optional<SizeRequest>& minimum);
  // The window manager's size hints: the minimum, and for a window that is not
  // resizable also the maximum, both pinned to its size.
  void apply_size_hints();
  void present();
  void handle_destroyed();
  void pop_up_app_menu(const GdkEvent* event);
  // Main thread: the run event, then the window's handler.
  CloseAnswer close_request_answer();
  void handle_load(WebKitLoadEvent event);
  void handle_uri_changed();
  gboolean handle_load_failed(const std::string& uri, const GError* error);
  void handle_permission(WebKitPermissionRequest* request);
  void handle_web_process_end(WebKitWebProcessTerminationReason reason);
  void report_page_load(PageLoadEvent event);
  void handle_bridge_message(JSCValue* value);
  void publish_url();
  // Sends the outcome of call `id` to `document`, unless another document has replaced it.
  void settle(const std::string& document, std::uint64_t id, const Result<nlohmann::json>& outcome);

  // Signal trampolines: they keep the window alive while they run and let no exception out.
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_map(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self);
  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self);
  static void on_visible_changed(GObject*, GParamSpec*, gpointer self);
  static void on_scale_changed(GObject*, GParamSpec*, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static void on_uri_changed(GObject*, GParamSpec*, gpointer self);
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer self);
  static gboolean on_page_message(WebKitWebView*, WebKitUserMessage* message, gpointer self);
  static gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer self);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer self);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self);
  static gboolean on_menu_key(GtkWidget*, GdkEventKey* event, gpointer self);
  static void on_bridge_message(WebKitUserContentManager*, WebKitJavascriptResult* message, gpointer self);

  const std::string label_;
  const std::weak_ptr<WindowHost> host_;
  const std::vector<PageLoadHandler> page_load_listeners_;
  const CloseRequestHandler on_close_request_;
  const NewWindowHandler on_new_window_;
  const PermissionHandler on_permission_;
  const DownloadHandler on_download_;
  const WebProcessHandler on_web_process_end_;
  const std::string invoke_key_;

  // Main thread only. Null once destroyed.
  GtkWidget* window_ = nullptr;
  bool resizable_ = true;
  std::optional<SizeRequest> minimum_;
  SizeRequest pinned_;  // the size of a window that is not resizable
  GtkWidget* app_menu_ = nullptr;  // attached to the window, which owns it
  WebKitWebView* webview_ = nullptr;
  GObjectPtr<WebKitUserContentManager> content_;
  std::string deferred_url_;  // empty once the first page is loading
  ScriptEvaluator evaluator_;
  // The committed URL and bridge document; calls and replies of other documents are dropped.
  CommittedPage page_;
  BridgeEndpoint bridge_;
  NavigationGate navigation_;
  WebProcessRecovery recovery_;
  WindowEventListeners listeners_;

  mutable std::mutex snapshot_mutex_;  // leaf lock
  WindowSnapshot snapshot_;
};

}  // namespace qm::fw::gtk_backend
