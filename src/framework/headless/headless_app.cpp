/*
 * Runs an application without a desktop: other threads put closures in queue_, and the main thread
 * takes them out one by one. run sends Ready, does the setup, lets the test driver act and works
 * through the queue, then exit_sequence closes everything down. mutex_ guards the queue and the
 * run's flags and is released before a closure, handler or hook is called, since these may post or
 * ask for the exit. What a test arranges lives in platform_, which has a mutex of its own.
 */
#include "framework/headless/headless_app.hpp"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <exception>

#include "common/guarded.hpp"
#include "common/json.hpp"
#include "framework/headless/platform_state.hpp"

namespace qm::fw::headless {
namespace {

// Longest pause before a waiting loop looks again at a condition that may change without a
// notification.
constexpr auto recheck_interval = std::chrono::milliseconds(5);

}  // namespace

HeadlessApp::HeadlessApp(BuilderConfig config, Context context, std::shared_ptr<os::Os> os,
                         std::shared_ptr<PlatformState> platform)
    : AppCore(std::move(config), std::move(context), std::move(os)), platform_(std::move(platform)) {}

HeadlessApp::~HeadlessApp() = default;

// On the main thread the closure runs before this returns, ahead of those already queued; from
// another thread it joins the queue. Until run sets main_thread_, built_on_ decides which thread
// that is.
bool HeadlessApp::post_to_main(std::function<void()> closure) {
  bool run_now = false;
  {
    std::lock_guard lock(mutex_);
    if (ended_) return false;
    run_now = main_thread_.value_or(built_on_) == std::this_thread::get_id();
    if (!run_now) queue_.push_back(std::move(closure));
  }
  if (run_now) {
    run_guarded("a closure posted to the main thread", [&] {
      if (closure) closure();
    });
  } else {
    queued_.notify_all();
  }
  return true;
}

// Queues even on the main thread, so the caller's current work finishes before the closure runs.
bool HeadlessApp::defer_to_main(std::function<void()> closure) {
  {
    std::lock_guard lock(mutex_);
    if (ended_) return false;
    queue_.push_back(std::move(closure));
  }
  queued_.notify_all();
  return true;
}

bool HeadlessApp::is_main_thread() const {
  std::lock_guard lock(mutex_);
  return main_thread_.value_or(built_on_) == std::this_thread::get_id();
}

std::optional<Monitor> HeadlessApp::primary_monitor() { return platform_->primary_monitor(); }

std::optional<Monitor> HeadlessApp::monitor_from_point(double x, double y) {
  if (!std::isfinite(x) || !std::isfinite(y)) return std::nullopt;
  // Clamped in double first: monitors lie well inside this range.
  constexpr double limit = 1e12;
  // Floor, not truncation: -0.5 belongs to pixel -1, not 0. The clamp keeps the cast defined,
  // since converting a double beyond the int64 range is undefined behaviour.
  auto to_int = [&](double v) { return static_cast<std::int64_t>(std::floor(std::fmax(-limit, std::fmin(limit, v)))); };
  return platform_->monitor_at(to_int(x), to_int(y));
}

std::vector<Monitor> HeadlessApp::available_monitors() { return platform_->all_monitors(); }

Result<PhysicalPosition> HeadlessApp::cursor_position() {
  std::lock_guard lock(platform_->mutex);
  if (platform_->cursor_error) return make_error(*platform_->cursor_error);
  return platform_->cursor;
}

void HeadlessApp::request_exit(int code) {
  bool again = false;
  {
    std::lock_guard lock(mutex_);
    // The first code wins: after request_exit(2), request_exit(3) leaves 2.
    if (!exit_code_) exit_code_ = code;
    again = exiting_;
  }
  // A request during the exit is told to the handler again (its steps are
  // safe to repeat) but neither restarts the hooks nor changes the code.
  if (again && defer_to_main([this, code] { begin_exit(code); })) return;
  queued_.notify_all();
}

std::shared_ptr<Opener> HeadlessApp::opener() {
  // Null until the application has added the service, even though the platform holds an opener
  // throughout.
  return has_service(ServiceKind::Opener) ? platform_->opener : nullptr;
}

std::shared_ptr<SaveDialog> HeadlessApp::save_dialog() {
  return has_service(ServiceKind::Dialog) ? platform_->save_dialog : nullptr;
}

namespace {

class BusInstance final : public SingleInstance {
 public:
  InstanceChannel channel() const override { return InstanceChannel::SessionBus; }
};

}  // namespace

const SingleInstance* HeadlessApp::single_instance() const {
  static const BusInstance bus;
  return has_service(ServiceKind::SingleInstance) ? &bus : nullptr;
}

std::shared_ptr<UrlScheme> HeadlessApp::url_scheme() {
  return has_service(ServiceKind::DeepLink) ? platform_->url_scheme : nullptr;
}

bool HeadlessApp::second_launch(Launch launch) {
  if (!has_service(ServiceKind::SingleInstance)) return false;
  return defer_to_main([this, launch = std::move(launch)] { dispatch_second_launch(launch); });
}

Result<std::shared_ptr<GlobalShortcuts>> HeadlessApp::add_global_shortcuts(ShortcutHandler handler) {
  if (!is_main_thread()) return make_error("The global-shortcut service is added on the main thread.");
  if (shortcuts_added_) return make_error("The global-shortcut service was added before.");
  // attach keeps this as a weak pointer; a shared one would form a cycle, as the application owns
  // platform_ and would then never be freed.
  auto self = std::static_pointer_cast<HeadlessApp>(shared_from_this());
  if (auto attached = platform_->global_shortcuts->attach(self, std::move(handler)); !attached) {
    return attached.error();
  }
  // Set after attach has succeeded, so a failed attempt can be repeated.
  shortcuts_added_ = true;
  return std::shared_ptr<GlobalShortcuts>(platform_->global_shortcuts);
}

Result<void> HeadlessApp::set_app_menu(Menu menu) {
  if (!is_main_thread()) return make_error("The application menu is installed on the main thread.");
  platform_->app_menu->install(std::move(menu));
  return {};
}

Result<std::shared_ptr<Tray>> HeadlessApp::add_tray(TrayConfig config) {
  if (!is_main_thread()) return make_error("The tray icon is added on the main thread.");
  if (tray_added_) return make_error("The tray icon was added before.");
  auto self = std::static_pointer_cast<HeadlessApp>(shared_from_this());
  if (auto attached = platform_->tray->attach(self, std::move(config)); !attached) return attached.error();
  tray_added_ = true;
  return std::shared_ptr<Tray>(platform_->tray);
}

std::optional<int> HeadlessApp::requested_exit_code() const {
  std::lock_guard lock(mutex_);
  return exit_code_;
}

bool HeadlessApp::ended() const {
  std::lock_guard lock(mutex_);
  return ended_;
}

int HeadlessApp::run(RunEventHandler on_run_event) {
  {
    std::lock_guard lock(mutex_);
    if (started_ || ended_) {
      std::fprintf(stderr, "headless: an application runs only once\n");
      return 1;
    }
    started_ = true;
    main_thread_ = std::this_thread::get_id();
  }
  // The handler has to be in place before Ready, the first event, is sent.
  set_run_handler(std::move(on_run_event));
  dispatch_run_event(RunEvent{RunEvent::Kind::Ready, std::nullopt, {}});
  if (auto setup = run_setup(); !setup) {
    // A failed setup skips the exit request and the hooks, but windows it created are still closed
    // and Exit is still sent.
    exit_sequence(1, false);
    drain_runtime();
    return 1;
  }
  // Closures posted during setup run before the driver starts.
  pump();
  std::function<void(HeadlessApp&)> driver;
  {
    std::lock_guard lock(platform_->mutex);
    driver = platform_->driver;
  }
  if (driver && !requested_exit_code()) run_guarded("the test driver", [&] { driver(*this); });
  // Does not wait for new work: once the queue is empty the run ends, with code 0 if none was
  // requested.
  while (!requested_exit_code() && run_one()) {
  }
  const int code = requested_exit_code().value_or(0);
  exit_sequence(code, true);
  drain_runtime();
  return code;
}

void HeadlessApp::exit_sequence(int code, bool send_exit_requested) {
  {
    std::lock_guard lock(mutex_);
    // Set before any window closes, so that closing the last one does not request another exit.
    exiting_ = true;
    if (!exit_code_) exit_code_ = code;
  }
  if (send_exit_requested) begin_exit(code);
  // Frees threads blocked in ask_save_path before the hooks run; otherwise they could stay there
  // until their time bound.
  platform_->save_dialog->close_for_exit();
  if (send_exit_requested) run_exit_hooks();
  // Work posted so far runs while the windows still exist; the second pump runs what closing them
  // posted.
  pump();
  for (const auto& window : windows()) close_window(std::static_pointer_cast<HeadlessWindow>(window), false);
  pump();
  dispatch_run_event(RunEvent{RunEvent::Kind::Exit, code, {}});
  std::deque<std::function<void()>> dropped;  // destroyed uncalled, outside the lock
  {
    std::lock_guard lock(mutex_);
    // Set under the same lock as the swap, so no closure can enter the queue after it was emptied.
    ended_ = true;
    dropped.swap(queue_);
  }
  queued_.notify_all();
}

// A true result from start_exit_hooks or continue_exit_hooks ends the wait; there is no time limit
// here.
void HeadlessApp::run_exit_hooks() {
  // No wake from done(): the loop below looks again every few milliseconds.
  if (start_exit_hooks(nullptr)) return;
  for (;;) {
    // The loop goes on while a hook defers: posted closures and page replies run.
    pump();
    if (continue_exit_hooks()) return;
    std::unique_lock lock(mutex_);
    queued_.wait_for(lock, recheck_interval, [&] { return !queue_.empty(); });
  }
}

// Ends the application without events, hooks or closing windows; later posts return false.
void HeadlessApp::abandon() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
    dropped.swap(queue_);
  }
  queued_.notify_all();
}

bool HeadlessApp::run_one() {
  std::function<void()> closure;
  {
    std::lock_guard lock(mutex_);
    if (queue_.empty()) return false;
    // Taken off the queue before it runs, so a closure that pumps in turn does not run itself
    // again.
    closure = std::move(queue_.front());
    queue_.pop_front();
  }
  run_guarded("a closure posted to the main thread", [&] {
    if (closure) closure();
  });
  return true;
}

// Also runs closures that are queued while it works, and returns how many ran. On another thread
// it does nothing and returns 0.
std::size_t HeadlessApp::pump() {
  if (!is_main_thread()) return 0;
  std::size_t ran = 0;
  while (run_one()) ++ran;
  return ran;
}

// `done` is tested at least once after a pump, even with a bound of 0. With 12 ms and nothing
// posted, it is tested at about 0, 5, 10 and 12 ms.
bool HeadlessApp::pump_until(const std::function<bool()>& done, std::chrono::milliseconds bound) {
  if (!is_main_thread()) return false;
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    pump();
    if (done()) return true;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    // Locked after `done` has returned, because `done` may call methods that take mutex_.
    std::unique_lock lock(mutex_);
    // Woken by a posted closure; the slice rechecks `done` for changes that post nothing.
    queued_.wait_until(lock, std::min(deadline, now + recheck_interval), [&] { return !queue_.empty() || ended_; });
  }
}

std::shared_ptr<HeadlessWindow> HeadlessApp::headless_window(const std::string& label) {
  // The static cast holds because create_window_impl makes every window a HeadlessWindow.
  return std::static_pointer_cast<HeadlessWindow>(get_window(label));
}

void HeadlessApp::invoke(const std::string& label, std::string command, nlohmann::json args,
                         std::function<void(Result<nlohmann::json>)> on_reply, bool top_frame,
                         std::optional<std::string> key) {
  auto text = json::write(args);
  if (!text) text = std::string();  // not sendable from a page: read as malformed
  invoke_text(label, std::move(command), std::move(text.value()), std::move(on_reply), top_frame, std::move(key));
}

void HeadlessApp::invoke_text(const std::string& label, std::string command, std::string args,
                              std::function<void(Result<nlohmann::json>)> on_reply, bool top_frame,
                              std::optional<std::string> key) {
  PageCallEnvelope envelope;
  envelope.window_label = label;
  envelope.top_frame = top_frame;
  // Without a key the call carries the application's own; a test passes another to see how the
  // gate answers it.
  envelope.key = key ? *key : invoke_key();
  envelope.command = std::move(command);
  // Read before the next statement moves args away.
  envelope.args_size = args.size();
  receive_page_call(envelope, std::move(args), std::move(on_reply));
}

void HeadlessApp::menu_event(const std::string& id) { dispatch_menu_event(id); }

Result<std::shared_ptr<Window>> HeadlessApp::create_window_impl(WindowConfig config) {
  // Failures are arranged per window label, and one that applies returns before the window exists
  // or the hook runs.
  if (auto failure = platform_->creation_failures.take(config.label)) return *failure;
  auto self = std::static_pointer_cast<HeadlessApp>(shared_from_this());
  auto window = std::make_shared<HeadlessWindow>(std::move(config), self, platform_);
  std::function<void(HeadlessWindow&)> hook;
  {
    std::lock_guard lock(platform_->mutex);
    // Copied so the hook runs unlocked and may itself lock the platform's mutex.
    hook = platform_->window_created;
  }
  if (hook) run_guarded("the window-created hook", [&] { hook(*window); });
  return std::shared_ptr<Window>(std::move(window));
}

// With `close_requested` the event goes out first and the window's own handler may then keep it
// open; without it the window closes unconditionally. A null or closed window is ignored.
void HeadlessApp::close_window(const std::shared_ptr<HeadlessWindow>& window, bool close_requested) {
  if (!window || window->is_closed()) return;
  const std::string label = window->label();
  if (close_requested) {
    dispatch_run_event(RunEvent{RunEvent::Kind::WindowCloseRequested, std::nullopt, label});
    if (answer_close_request(*window, window->config().on_close_request) == CloseAnswer::Keep) return window->keep_open();
  }
  window->mark_destroyed();
  // Forgotten before the event, so its handler finds the window gone, and the check below counts
  // just the remaining ones.
  forget_window(label);
  dispatch_run_event(RunEvent{RunEvent::Kind::WindowDestroyed, std::nullopt, label});
  bool exiting = false;
  {
    std::lock_guard lock(mutex_);
    exiting = exiting_;
  }
  // Closing one of two windows changes nothing more; closing the second requests exit 0, which
  // does not replace a code requested earlier.
  if (!exiting && windows().empty()) request_exit(0);
}

}  // namespace qm::fw::headless
