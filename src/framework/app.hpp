// The framework interface the program is written against: builder, application
// handle, run events. Backends: gtk (the real program) and headless (tests).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.hpp"
#include "framework/access.hpp"
#include "framework/events.hpp"
#include "framework/exit.hpp"
#include "framework/geometry.hpp"
#include "framework/global_shortcuts.hpp"
#include "framework/icon.hpp"
#include "framework/local_asset.hpp"
#include "framework/menu.hpp"
#include "framework/reply.hpp"
#include "framework/runtime.hpp"
#include "framework/services.hpp"
#include "framework/single_instance.hpp"
#include "framework/state.hpp"
#include "framework/tray.hpp"
#include "framework/url_scheme.hpp"
#include "framework/window.hpp"
#include "framework/window_state.hpp"

namespace qm::os {
class Os;
}

namespace qm::fw {

class AppHandle;
class Application;

struct AssetResponse {
  std::string body;
  std::string content_type;
  std::string content_security_policy;  // empty: no header
};
// Resolves a request path ("/index.html") of the local asset origin; nullopt: not found.
using AssetResolver = std::function<std::optional<AssetResponse>(const std::string& path)>;

// What the framework needs to know about the application, compiled in.
struct Context {
  std::string version;
  std::string identifier;
  std::optional<Icon> default_icon;
  AssetResolver assets;
  AccessTable access;
};

// One admitted call from a page.
struct Invocation {
  std::string command;
  nlohmann::json args;
  std::shared_ptr<Window> window;
  std::string caller_url;
  // Answers the page; dropped unanswered, it answers with an error.
  Reply reply;
};

// Returns true when the command is one of the program's own (handled).
using InvokeHandler = std::function<bool(AppHandle& app, Invocation& invocation)>;
using SetupHandler = std::function<Result<void>(AppHandle& app)>;
using MenuHandler = std::function<void(AppHandle& app, const std::string& id)>;
using SecondInstanceHandler =
    std::function<void(AppHandle& app, const std::vector<std::string>& argv, const std::string& cwd)>;

struct RunEvent {
  enum class Kind { Ready, ExitRequested, Exit, WindowCloseRequested, WindowDestroyed };
  Kind kind = Kind::Ready;
  std::optional<int> exit_code;  // ExitRequested, Exit
  std::string window_label;      // window events
};
using RunEventHandler = std::function<void(AppHandle& app, const RunEvent& event)>;

// The framework's services, by kind. Those with settings have their own builder call.
enum class ServiceKind {
  SingleInstance,
  WindowState,
  Updater,
  DeepLink,
  FileAccess,
  Opener,
  Notification,
  Clipboard,
  Dialog,
  OsInfo,
  Store,
};
const char* service_name(ServiceKind kind);

// Everything the builder was told.
struct BuilderConfig {
  std::string invoke_key;  // 16 random bytes, Z85
  std::shared_ptr<StateRegistry> managed = std::make_shared<StateRegistry>();
  std::vector<ServiceKind> services;
  SecondInstanceHandler on_second_instance;
  HandedArguments handed_arguments;  // unset: all of them
  std::optional<WindowStateSettings> window_state;
  InvokeHandler invoke_handler;
  SetupHandler setup;
  MenuHandler menu_handler;
  std::vector<ExitHook> exit_hooks;  // in the order they run
};

class Platform {
 public:
  virtual ~Platform() = default;
  virtual os::Os& os() = 0;
  virtual std::shared_ptr<os::Os> shared_os() = 0;
  virtual Result<std::unique_ptr<Application>> build(BuilderConfig config, Context context) = 0;
};

class AppBuilder {
 public:
  // Creates the per-process invoke key. A failing random source is fatal.
  explicit AppBuilder(Platform& platform);

  // Registering a type twice, or a service twice, is a programming error and fatal.
  template <class T>
  AppBuilder& manage(std::shared_ptr<T> value) {
    if (!config_.managed->manage(std::move(value))) fatal("state of this type is already managed");
    return *this;
  }
  AppBuilder& add_single_instance(SecondInstanceHandler handler, HandedArguments handed = {});
  AppBuilder& add_window_state(WindowStateSettings settings);
  AppBuilder& add_service(ServiceKind kind);
  AppBuilder& invoke_handler(InvokeHandler handler);
  AppBuilder& setup(SetupHandler handler);
  AppBuilder& on_menu_event(MenuHandler handler);
  // Adds a hook that the exit sequence runs after those added before it.
  AppBuilder& on_exit(ExitHook hook);

  const BuilderConfig& config() const { return config_; }
  Result<std::unique_ptr<Application>> build(Context context);

 private:
  [[noreturn]] static void fatal(const char* what);
  void add_kind(ServiceKind kind);
  Platform& platform_;
  BuilderConfig config_;
};

class Application {
 public:
  // On the main thread: the backend's toolkit resources go there, whatever a
  // task may still hold.
  virtual ~Application() = default;
  // Runs setup when the loop is ready, then the loop until exit; returns the exit code.
  // A failed setup prints "Failed to setup app: <text>" and ends the loop with code 1.
  // Before it returns the runtime is drained (Runtime::drain_bound).
  virtual int run(RunEventHandler on_run_event) = 0;
  virtual AppHandle& handle() = 0;
};

class AppHandle : public std::enable_shared_from_this<AppHandle> {
 public:
  virtual ~AppHandle() = default;

  // What a task keeps of the application: it does not keep the application
  // alive, so that the last reference never goes away on a worker. Lock it for
  // each use; it is empty once the application is gone.
  std::weak_ptr<AppHandle> weak_handle() { return weak_from_this(); }

  // Runs at once on the main thread; queued FIFO from other threads.
  // false once the loop has ended.
  virtual bool post_to_main(std::function<void()> closure) = 0;
  // Always queued, on the main thread too, in one FIFO with post_to_main: for
  // a step that must come after the current callback has returned.
  // false once the loop has ended.
  virtual bool defer_to_main(std::function<void()> closure) = 0;
  virtual bool is_main_thread() const = 0;

  virtual std::shared_ptr<Window> get_window(const std::string& label) = 0;
  virtual std::vector<std::shared_ptr<Window>> windows() = 0;
  // Main thread only.
  virtual Result<std::shared_ptr<Window>> create_window(WindowConfig config) = 0;

  virtual std::optional<Monitor> primary_monitor() = 0;
  virtual std::optional<Monitor> monitor_from_point(double x, double y) = 0;
  virtual std::vector<Monitor> available_monitors() = 0;
  virtual Result<PhysicalPosition> cursor_position() = 0;

  // Asks the loop to exit: the run-event handler sees ExitRequested, open Save
  // dialogs close as dismissed, the exit hooks run, the windows close, then
  // Exit. A request while exiting changes nothing. Any thread.
  virtual void request_exit(int code) = 0;

  virtual StateRegistry& state() = 0;
  virtual Runtime& runtime() = 0;
  virtual EventBus& events() = 0;
  // Null when the service was not added.
  virtual WindowStateService* window_state() = 0;
  // Null when the service (Opener, Dialog) was not added. Shared, so that a
  // worker can keep one past the application.
  virtual std::shared_ptr<Opener> opener() = 0;
  virtual std::shared_ptr<SaveDialog> save_dialog() = 0;
  // Null when the service (SingleInstance, DeepLink) was not added.
  virtual const SingleInstance* single_instance() const = 0;
  virtual std::shared_ptr<UrlScheme> url_scheme() = 0;
  // Main thread, once: adds the global-shortcut service, which reports the key
  // events of its shortcuts to `handler` until the application goes away. An
  // error when it was added before.
  virtual Result<std::shared_ptr<GlobalShortcuts>> add_global_shortcuts(ShortcutHandler handler) = 0;
  // Main thread: installs the application's menu. Its own items report to the
  // builder's menu handler.
  virtual Result<void> set_app_menu(Menu menu) = 0;
  // Main thread, once: the tray icon, registered until the application ends.
  // A desktop with no tray host is no error: the tray is simply not shown.
  virtual Result<std::shared_ptr<Tray>> add_tray(TrayConfig config) = 0;
  virtual os::Os& os() = 0;
  // The same OS layer, for detached threads that must keep it alive.
  virtual std::shared_ptr<os::Os> shared_os() = 0;
  virtual const Context& context() const = 0;
  virtual const std::string& invoke_key() const = 0;
};

}  // namespace qm::fw
