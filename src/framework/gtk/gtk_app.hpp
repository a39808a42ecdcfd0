// The application handle of the GTK backend: a GtkApplication's loop on the
// main thread, its windows, monitors and the exit sequence.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "framework/app_core.hpp"
#include "framework/gtk/desktop_services.hpp"
#include "framework/gtk/global_shortcuts.hpp"
#include "framework/gtk/gobject_ptr.hpp"
#include "framework/gtk/main_queue.hpp"
#include "framework/gtk/monitors.hpp"
#include "framework/gtk/single_instance_service.hpp"
#include "framework/gtk/tray_icon.hpp"
#include "framework/gtk/web_window.hpp"
#include "framework/gtk/window_host.hpp"
#include "framework/gtk/x11.hpp"

namespace qm::fw::gtk_backend {

class App final : public AppCore, public WindowHost {
 public:
  // Main thread, with GTK initialized: the thread that builds is the main thread.
  // `argv`: this launch's arguments, the first the program's own path.
  App(BuilderConfig config, Context context, std::shared_ptr<os::Os> os, std::vector<std::string> argv);
  ~App() override;
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  bool post_to_main(std::function<void()> closure) override;
  bool defer_to_main(std::function<void()> closure) override { return queue_->post(std::move(closure)); }
  bool is_main_thread() const override;
  std::optional<Monitor> primary_monitor() override;
  std::optional<Monitor> monitor_from_point(double x, double y) override;
  std::vector<Monitor> available_monitors() override;
  Result<PhysicalPosition> cursor_position() override;
  void request_exit(int code) override;
  std::shared_ptr<Opener> opener() override {
    return has_service(ServiceKind::Opener) ? services_.opener : nullptr;
  }
  std::shared_ptr<SaveDialog> save_dialog() override {
    return has_service(ServiceKind::Dialog) ? services_.save_dialog : nullptr;
  }
  const SingleInstance* single_instance() const override { return single_instance_.get(); }
  std::shared_ptr<UrlScheme> url_scheme() override { return url_scheme_; }
  Result<std::shared_ptr<GlobalShortcuts>> add_global_shortcuts(ShortcutHandler handler) override;
  // The menu's keys work in each decorated window, those made later too, and
  // F10 there pops the menu up over the page.
  Result<void> set_app_menu(Menu menu) override;
  Result<std::shared_ptr<Tray>> add_tray(TrayConfig config) override;

  bool on_main_thread() const override { return is_main_thread(); }
  bool post(std::function<void()> closure) override { return post_to_main(std::move(closure)); }
  std::optional<Monitor> fallback_monitor() const override { return monitors_.primary(); }
  void window_close_requested(const std::string& label) override;
  void window_destroyed(const std::string& label) override;
  Result<AdmittedCall> admit_page_call(const PageCallEnvelope& envelope) override {
    return AppCore::admit_page_call(envelope);
  }
  void run_page_call(AdmittedCall call, std::string args, PageReply reply) override {
    AppCore::run_page_call(std::move(call), std::move(args), std::move(reply));
  }

  // Main thread.
  int run(RunEventHandler on_run_event);
  // Main thread: ends whatever run left behind and releases every toolkit
  // object (the Application going away).
  void shut_down();

 protected:
  Result<std::shared_ptr<Window>> create_window_impl(WindowConfig config) override;

 private:
  void start();
  // ExitRequested, Save dialogs dismissed, then the exit hooks while the loop
  // goes on; once they are through, finish_exit().
  void exit_sequence(int code);
  void continue_exit();
  // Windows destroyed, Exit, the loop ended.
  void finish_exit();
  void arm_exit_timer();
  void cancel_exit_timer();
  void end_loop();
  void destroy_all_windows();
  void attach_app_menu(WebWindow& window);
  void run_standard_item(StandardItem item, const MenuItem& entry, const std::weak_ptr<WebWindow>& window);
  void refresh_monitors();

  static void on_startup(GApplication*, gpointer self);
  static void on_activate(GApplication*, gpointer self);
  static gboolean on_exit_timer(gpointer self);
  static void on_monitors_changed(GdkScreen*, gpointer self);

  const std::thread::id main_thread_;
  const std::shared_ptr<MainQueue> queue_ = std::make_shared<MainQueue>();
  const DesktopServices services_ = make_desktop_services(queue_, main_thread_);
  const std::vector<std::string> argv_;
  GObjectPtr<GtkApplication> application_;
  std::unique_ptr<GtkSingleInstance> single_instance_;  // when the service was added
  std::shared_ptr<UrlScheme> url_scheme_;               // likewise
  GObjectPtr<WebKitWebContext> web_context_;
  MonitorSnapshot monitors_;
  X11Pointer pointer_;
  std::shared_ptr<DesktopShortcuts> shortcuts_;  // main thread
  std::optional<Menu> app_menu_;                 // main thread
  std::shared_ptr<IndicatorTray> tray_;          // main thread

  // Main thread only.
  bool ran_ = false;
  bool running_ = false;  // between startup and the end of the loop
  bool exiting_ = false;
  bool held_ = false;
  // GLib may start up inside the claim, before the socket has said whether
  // this launch is the one instance: startup then waits for the claim.
  bool claiming_ = false;
  bool startup_waits_ = false;
  int exit_code_ = 0;
  guint exit_timer_ = 0;  // looks at a deferring hook's bound
};

// What Platform::build returns: runs the loop; going away ends what is left.
class GtkApplicationRun final : public Application {
 public:
  explicit GtkApplicationRun(std::shared_ptr<App> app) : app_(std::move(app)) {}
  ~GtkApplicationRun() override { app_->shut_down(); }
  int run(RunEventHandler on_run_event) override { return app_->run(std::move(on_run_event)); }
  AppHandle& handle() override { return *app_; }

 private:
  std::shared_ptr<App> app_;
};

}  // namespace qm::fw::gtk_backend
