#include "framework/gtk/gtk_app.hpp"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>

#include <glib-unix.h>

#include "framework/gtk/scale.hpp"
#include "framework/gtk/url_scheme_registration.hpp"
#include "framework/gtk/web_context.hpp"
#include "framework/gtk/web_window.hpp"
#include "os/environment.hpp"
#include "os/os.hpp"

namespace qm::fw::gtk_backend {

namespace {

bool answered_true(const Result<bool>& answer) { return answer.ok() && answer.value(); }

// Main thread: the application that SIGTERM and SIGINT ask to exit.
std::weak_ptr<AppHandle>& exit_signal_target() {
  static std::weak_ptr<AppHandle> target;
  return target;
}

gboolean on_exit_signal(gpointer) {
  run_guarded("exit signal", [] {
    if (auto app = exit_signal_target().lock()) app->request_exit(0);
  });
  return G_SOURCE_CONTINUE;
}

// From the first run to the end of the process SIGTERM and SIGINT are exit
// requests, the teardown after the loop included: GLib gives a signal its
// default action back when its last source goes, so the sources never go.
// After the loop a request finds the queue closed and does nothing.
void route_exit_signals(std::weak_ptr<AppHandle> app) {
  static const bool installed = [] {
    g_unix_signal_add(SIGTERM, on_exit_signal, nullptr);
    g_unix_signal_add(SIGINT, on_exit_signal, nullptr);
    return true;
  }();
  (void)installed;
  exit_signal_target() = std::move(app);
}

std::string display_name() {
  GdkDisplay* display = gdk_display_get_default();
  const char* name = display ? gdk_display_get_name(display) : nullptr;
  return name ? name : "";
}

}  // namespace

App::App(BuilderConfig config, Context context, std::shared_ptr<os::Os> os, std::vector<std::string> argv)
    : AppCore(std::move(config), std::move(context), os),
      main_thread_(std::this_thread::get_id()),
      argv_(std::move(argv)),
      pointer_(display_name()) {
  const std::string& id = this->context().identifier;
  const bool unique = has_service(ServiceKind::SingleInstance) && g_application_id_is_valid(id.c_str());
  application_ = adopt(gtk_application_new(g_application_id_is_valid(id.c_str()) ? id.c_str() : nullptr,
                                           unique ? G_APPLICATION_HANDLES_COMMAND_LINE : G_APPLICATION_NON_UNIQUE));
  g_signal_connect(application_.get(), "startup", G_CALLBACK(on_startup), this);
  g_signal_connect(application_.get(), "activate", G_CALLBACK(on_activate), this);
  if (unique) {
    single_instance_ = std::make_unique<GtkSingleInstance>(G_APPLICATION(application_.get()), id, queue_,
                                                           [this](const Launch& launch) {
                                                             if (running_ && !exiting_) dispatch_second_launch(launch);
                                                           },
                                                           builder_config().handed_arguments);
  }
  if (has_service(ServiceKind::DeepLink)) url_scheme_ = std::make_shared<DesktopUrlScheme>(id, os);
  web_context_ = make_web_context(*os, id, this->context().assets);
  if (GdkScreen* screen = gdk_screen_get_default()) {
    g_signal_connect(screen, "monitors-changed", G_CALLBACK(on_monitors_changed), this);
    g_signal_connect(screen, "size-changed", G_CALLBACK(on_monitors_changed), this);
  }
  refresh_monitors();
}

// Holds no toolkit object any more: shut_down() released them on the main
// thread, and a task may drop the last reference anywhere.
App::~App() = default;

bool App::is_main_thread() const { return std::this_thread::get_id() == main_thread_; }

bool App::post_to_main(std::function<void()> closure) {
  if (queue_->closed()) return false;
  if (is_main_thread()) {
    run_guarded("main-thread task", closure);
    return true;
  }
  return queue_->post(std::move(closure));
}

void App::refresh_monitors() { monitors_.refresh(gdk_display_get_default()); }

// Off the main thread these read the last refresh: GDK belongs to the main thread.
std::optional<Monitor> App::primary_monitor() {
  if (is_main_thread()) refresh_monitors();
  return monitors_.primary();
}

std::optional<Monitor> App::monitor_from_point(double x, double y) {
  if (is_main_thread()) refresh_monitors();
  return monitors_.at(x, y);
}

std::vector<Monitor> App::available_monitors() {
  if (is_main_thread()) refresh_monitors();
  return monitors_.all();
}

Result<PhysicalPosition> App::cursor_position() {
  if (is_main_thread()) {
    GdkDisplay* display = gdk_display_get_default();
    GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return make_error("There is no pointer.");
    int x = 0;
    int y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    const int scale = std::max(1, gdk_window_get_scale_factor(gdk_get_default_root_window()));
    return physical_position(x, y, scale);
  }
  // GDK belongs to the main thread; X pixels are already physical.
  auto position = pointer_.position();
  if (!position) return make_error("The pointer position is not available.");
  return PhysicalPosition{position->first, position->second};
}

void App::request_exit(int code) {
  // Always queued, also on the main thread: the exit sequence destroys windows,
  // which must not happen inside the caller's own window or page callback.
  std::weak_ptr<AppHandle> weak = weak_from_this();
  (void)queue_->post([weak, code] {
    if (auto self = std::static_pointer_cast<App>(weak.lock())) self->exit_sequence(code);
  });
}

Result<std::shared_ptr<GlobalShortcuts>> App::add_global_shortcuts(ShortcutHandler handler) {
  if (!is_main_thread()) return make_error("The global-shortcut service is added on the main thread.");
  if (shortcuts_) return make_error("The global-shortcut service was added before.");
  if (queue_->closed()) return make_error("The event loop has ended.");
  shortcuts_ = make_desktop_shortcuts(weak_from_this(), std::move(handler), os::process_environment());
  return std::shared_ptr<GlobalShortcuts>(shortcuts_);
}

Result<std::shared_ptr<Window>> App::create_window_impl(WindowConfig config) {
  if (queue_->closed()) return make_error("The event loop has ended.");
  std::weak_ptr<App> self = std::static_pointer_cast<App>(shared_from_this());
  const bool decorated = config.decorations;
  auto created =
      WebWindow::create(std::move(config), self, web_context_.get(), context().default_icon, invoke_key());
  if (!created) return created.error();
  if (decorated) attach_app_menu(*created.value());
  return std::shared_ptr<Window>(created.value());
}

Result<void> App::set_app_menu(Menu menu) {
  if (!is_main_thread()) return make_error("The application menu is installed on the main thread.");
  if (app_menu_) return make_error("The application menu was installed before.");
  app_menu_ = std::move(menu);
  for (auto& window : windows()) {
    auto* web_window = dynamic_cast<WebWindow*>(window.get());
    if (web_window && answered_true(window->is_decorated())) attach_app_menu(*web_window);
  }
  return {};
}

void App::attach_app_menu(WebWindow& window) {
  if (!app_menu_) return;
  std::weak_ptr<AppHandle> weak = weak_from_this();
  std::weak_ptr<WebWindow> target = window.shared_from_this();
  MenuBarActions actions;
  actions.own = [weak](const std::string& id) {
    if (auto self = std::static_pointer_cast<App>(weak.lock())) self->dispatch_menu_event(id);
  };
  actions.standard = [weak, target](StandardItem item, const MenuItem& entry) {
    if (auto self = std::static_pointer_cast<App>(weak.lock())) self->run_standard_item(item, entry, target);
  };
  window.attach_app_menu(*app_menu_, actions);
}

void App::run_standard_item(StandardItem item, const MenuItem& entry, const std::weak_ptr<WebWindow>& target) {
  auto window = target.lock();
  if (!window) return;
  switch (item) {
    case StandardItem::About:
      gtk_show_about_dialog(GTK_WINDOW(window->toplevel_widget()), "program-name", entry.about_name.c_str(), nullptr);
      return;
    case StandardItem::Quit: return request_exit(0);
    case StandardItem::CloseWindow: (void)window->close(); return;
    case StandardItem::Undo: return window->execute_editing_command(WEBKIT_EDITING_COMMAND_UNDO);
    case StandardItem::Redo: return window->execute_editing_command(WEBKIT_EDITING_COMMAND_REDO);
    case StandardItem::Cut: return window->execute_editing_command(WEBKIT_EDITING_COMMAND_CUT);
    case StandardItem::Copy: return window->execute_editing_command(WEBKIT_EDITING_COMMAND_COPY);
    case StandardItem::Paste: return window->execute_editing_command(WEBKIT_EDITING_COMMAND_PASTE);
    case StandardItem::SelectAll: return window->execute_editing_command(WEBKIT_EDITING_COMMAND_SELECT_ALL);
    case StandardItem::Fullscreen: (void)window->set_fullscreen(!answered_true(window->is_fullscreen())); return;
    case StandardItem::Minimize: (void)window->minimize(); return;
    case StandardItem::Maximize:
      (void)(answered_true(window->is_maximized()) ? window->unmaximize() : window->maximize());
      return;
    case StandardItem::Services:
    case StandardItem::Hide:
    case StandardItem::HideOthers:
    case StandardItem::ShowAll: return;
  }
}

Result<std::shared_ptr<Tray>> App::add_tray(TrayConfig config) {
  if (!is_main_thread()) return make_error("The tray icon is added on the main thread.");
  if (tray_) return make_error("The tray icon was added before.");
  if (queue_->closed()) return make_error("The event loop has ended.");
  std::weak_ptr<AppHandle> weak = weak_from_this();
  TrayMenuHandler handler = config.on_menu_event;
  auto created = IndicatorTray::create(context().identifier, config, [weak, handler](const std::string& id) {
    auto self = weak.lock();
    if (self && handler) handler(*self, id);
  });
  if (!created) return created.error();
  tray_ = created.value();
  return std::shared_ptr<Tray>(tray_);
}

void App::window_close_requested(const std::string& label) {
  RunEvent event;
  event.kind = RunEvent::Kind::WindowCloseRequested;
  event.window_label = label;
  dispatch_run_event(event);
}

void App::window_destroyed(const std::string& label) {
  forget_window(label);
  RunEvent event;
  event.kind = RunEvent::Kind::WindowDestroyed;
  event.window_label = label;
  dispatch_run_event(event);
  // The user closed the last window: the program ends in order.
  if (running_ && !exiting_ && windows().empty()) exit_sequence(0);
}

int App::run(RunEventHandler on_run_event) {
  if (!is_main_thread() || ran_) {
    std::fprintf(stderr, "the application runs once, on the thread that built it\n");
    return 1;
  }
  ran_ = true;
  set_run_handler(std::move(on_run_event));
  // SIGTERM and SIGINT end the client in order, like a last window closed.
  route_exit_signals(weak_from_this());
  // A launch that the socket handed to the running instance, or that did not
  // reach it, ends here; over the bus g_application_run hands it over and
  // returns the answer.
  std::vector<char*> args;
  if (single_instance_) {
    claiming_ = true;
    const auto handed = single_instance_->claim(argv_);
    claiming_ = false;
    if (handed) {
      end_loop();
      return *handed;
    }
    if (startup_waits_) on_startup(G_APPLICATION(application_.get()), this);
    for (const auto& argument : single_instance_->arguments_to_run()) {
      args.push_back(const_cast<char*>(argument.c_str()));
    }
  }
  args.push_back(nullptr);
  const int status = g_application_run(G_APPLICATION(application_.get()), static_cast<int>(args.size() - 1),
                                       args.size() > 1 ? args.data() : nullptr);
  if (single_instance_ && single_instance_->hands_over_by_bus()) {
    single_instance_->handed_over();
    exit_code_ = status;
  }
  end_loop();
  destroy_all_windows();
  drain_runtime();
  return exit_code_;
}

void App::start() {
  running_ = true;
  // The loop lives until the exit sequence, whether or not a window is open.
  g_application_hold(G_APPLICATION(application_.get()));
  held_ = true;
  refresh_monitors();
  RunEvent ready;
  ready.kind = RunEvent::Kind::Ready;
  dispatch_run_event(ready);
  if (!run_setup()) {
    exit_code_ = 1;
    exiting_ = true;
    destroy_all_windows();
    end_loop();
  }
}

void App::exit_sequence(int code) {
  if (!running_) return;
  // A request during the exit is told to the handler again (its steps are
  // safe to repeat) but neither restarts the hooks nor changes the code.
  if (exiting_) return begin_exit(code);
  exiting_ = true;
  exit_code_ = code;
  begin_exit(code);
  services_.dismiss_dialogs();
  // A hook's done() may come from any thread, after the application is gone:
  // it holds only the queue and a weak handle.
  std::weak_ptr<AppHandle> weak = weak_from_this();
  const bool through = start_exit_hooks([queue = queue_, weak] {
    (void)queue->post([weak] {
      if (auto self = std::static_pointer_cast<App>(weak.lock())) self->continue_exit();
    });
  });
  if (through) return finish_exit();
  arm_exit_timer();
}

void App::continue_exit() {
  if (!running_ || !exiting_) return;
  cancel_exit_timer();
  if (!continue_exit_hooks()) return arm_exit_timer();
  finish_exit();
}

void App::finish_exit() {
  destroy_all_windows();
  RunEvent exit;
  exit.kind = RunEvent::Kind::Exit;
  exit.exit_code = exit_code_;
  dispatch_run_event(exit);
  end_loop();
}

// The bound is measured on the OS clock; the timer only says when to look.
void App::arm_exit_timer() {
  cancel_exit_timer();
  const auto left = exit_hook_remaining();
  if (!left) return;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(*left).count() + 1;
  exit_timer_ = g_timeout_add(static_cast<guint>(std::min<long long>(ms, G_MAXINT)), on_exit_timer, this);
}

void App::cancel_exit_timer() {
  if (exit_timer_ != 0) g_source_remove(exit_timer_);
  exit_timer_ = 0;
}

void App::end_loop() {
  running_ = false;
  exiting_ = true;
  cancel_exit_timer();
  services_.dismiss_dialogs();
  if (single_instance_) single_instance_->stop();
  if (held_) {
    held_ = false;
    g_application_release(G_APPLICATION(application_.get()));
  }
  g_application_quit(G_APPLICATION(application_.get()));
  queue_->close();
}

void App::destroy_all_windows() {
  for (auto& window : windows()) {
    if (auto* web_window = dynamic_cast<WebWindow*>(window.get())) web_window->destroy_now();
  }
}

void App::shut_down() {
  set_run_handler(nullptr);  // the run is over: nobody listens any more
  running_ = false;
  exiting_ = true;
  cancel_exit_timer();
  queue_->close();
  services_.dismiss_dialogs();
  destroy_all_windows();
  if (shortcuts_) shortcuts_->close();
  shortcuts_.reset();
  if (tray_) tray_->close();
  tray_.reset();
  if (!application_) return;
  if (GdkScreen* screen = gdk_screen_get_default()) g_signal_handlers_disconnect_by_data(screen, this);
  g_signal_handlers_disconnect_by_data(application_.get(), this);
  web_context_.reset();
  single_instance_.reset();
  application_.reset();
}

void App::on_startup(GApplication*, gpointer self) {
  if (static_cast<App*>(self)->claiming_) {
    static_cast<App*>(self)->startup_waits_ = true;
    return;
  }
  run_guarded("application start", [&] {
    auto keep = static_cast<App*>(self)->shared_from_this();
    static_cast<App*>(self)->start();
  });
}

void App::on_activate(GApplication*, gpointer) {
  // Everything happens at startup; a GApplication without an activate handler complains.
}

gboolean App::on_exit_timer(gpointer self) {
  auto* app = static_cast<App*>(self);
  app->exit_timer_ = 0;
  run_guarded("exit hook bound", [&] { app->continue_exit(); });
  return G_SOURCE_REMOVE;
}

void App::on_monitors_changed(GdkScreen*, gpointer self) {
  run_guarded("monitor refresh", [&] { static_cast<App*>(self)->refresh_monitors(); });
}

}  // namespace qm::fw::gtk_backend
