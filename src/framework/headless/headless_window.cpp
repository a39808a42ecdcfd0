/*
 * Simulates a window without a display: model_ holds geometry and flags, view_ the page address
 * and the scripts waiting for an answer, log_ the accepted operations. A changing operation first
 * passes refuse(), then alters the model and the log under mutex_, and finally schedules events
 * for the listeners. Reads need only a window that is not yet closed, while changes are refused
 * from the moment closing begins. Closing from another thread, navigation, event delivery and
 * script answers go through the application's queue; the closures that need the window hold it
 * weakly and look again whether it still lives when they run.
 */
#include "framework/headless/headless_window.hpp"

#include <cstdio>
#include <exception>
#include <utility>

#include "common/guarded.hpp"
#include "framework/app.hpp"
#include "framework/headless/headless_app.hpp"
#include "framework/headless/platform_state.hpp"
#include "framework/navigation_hook.hpp"

namespace qm::fw::headless {
namespace {

Error closed_error() { return make_error("The window is closed."); }

// These texts become part of the log entries, so changing their form changes what operations()
// returns.
std::string size_text(PhysicalSize s) { return std::to_string(s.width) + "x" + std::to_string(s.height); }
std::string position_text(PhysicalPosition p) { return std::to_string(p.x) + "," + std::to_string(p.y); }
const char* bool_text(bool b) { return b ? "true" : "false"; }

}  // namespace

// The model and the view are built from config_, not from the parameter, which has been moved from
// by then. The placement uses the platform's monitor and frame size as they are at this moment;
// later changes to the platform's frame do not reach this window.
HeadlessWindow::HeadlessWindow(WindowConfig config, std::weak_ptr<HeadlessApp> app,
                               std::shared_ptr<PlatformState> platform)
    : config_(std::move(config)),
      app_(std::move(app)),
      platform_(std::move(platform)),
      model_(WindowModel::place(config_, platform_->placement_monitor(), platform_->frame_size())),
      view_(config_.url) {
  // A hidden window that loads on demand keeps its real address aside. The first successful show()
  // or script evaluation commits it; a navigation or set_url() discards it.
  if (config_.load_when_needed && !config_.visible) {
    deferred_url_ = view_.url();
    view_.commit("");
  }
  // Comes last because facts_now() reads the model and the monitor, which must already be in
  // place.
  listeners_.start_from(facts_now());
}

HeadlessWindow::~HeadlessWindow() = default;

// An arranged failure is looked up before the closed check, so it wins even on a closed window.
// Only closed_ counts here: a window whose close is still pending can be read. The getter runs
// with mutex_ held, so it must not call methods that lock it, such as monitor_now().
template <class T, class F>
Result<T> HeadlessWindow::read(std::string_view operation, F&& get) const {
  if (auto failure = failures_.take(operation)) return *failure;
  std::lock_guard lock(mutex_);
  if (closed_) return closed_error();
  return get(model_);
}

// The callback alters the model and returns the log text in one locked step, so the log order
// matches the order of the changes. A refused operation leaves no entry and schedules no events.
// The callback must not lock mutex_ itself; values that need the monitor or the scale are worked
// out before the call.
template <class F>
Result<void> HeadlessWindow::change(std::string_view operation, F&& apply) {
  if (auto refused = refuse(operation)) return *refused;
  {
    std::lock_guard lock(mutex_);
    log_.push_back(apply(model_));
  }
  schedule_events();
  return {};
}

Result<bool> HeadlessWindow::is_visible() const {
  return read<bool>("is_visible", [](const WindowModel& m) { return m.visible; });
}
Result<bool> HeadlessWindow::is_minimized() const {
  return read<bool>("is_minimized", [](const WindowModel& m) { return m.minimized; });
}
Result<bool> HeadlessWindow::is_maximized() const {
  return read<bool>("is_maximized", [](const WindowModel& m) { return m.maximized; });
}
Result<bool> HeadlessWindow::is_fullscreen() const {
  return read<bool>("is_fullscreen", [](const WindowModel& m) { return m.fullscreen; });
}
Result<bool> HeadlessWindow::is_focused() const {
  return read<bool>("is_focused", [](const WindowModel& m) { return m.focused; });
}
Result<bool> HeadlessWindow::is_decorated() const {
  return read<bool>("is_decorated", [](const WindowModel& m) { return m.decorated; });
}
Result<bool> HeadlessWindow::is_always_on_top() const {
  return read<bool>("is_always_on_top", [](const WindowModel& m) { return m.always_on_top; });
}
Result<PhysicalSize> HeadlessWindow::inner_size() const {
  return read<PhysicalSize>("inner_size", [](const WindowModel& m) { return m.inner; });
}
Result<PhysicalSize> HeadlessWindow::outer_size() const {
  return read<PhysicalSize>("outer_size", [](const WindowModel& m) { return m.outer_size(); });
}
Result<PhysicalPosition> HeadlessWindow::inner_position() const {
  return read<PhysicalPosition>("inner_position", [](const WindowModel& m) { return m.inner_position(); });
}
Result<PhysicalPosition> HeadlessWindow::outer_position() const {
  return read<PhysicalPosition>("outer_position", [](const WindowModel& m) { return m.outer_position; });
}

// Does not use read(), since scale_now() takes mutex_ itself and may ask the platform for a
// monitor.
Result<double> HeadlessWindow::scale_factor() const {
  if (auto failure = failures_.take("scale_factor")) return *failure;
  if (is_closed()) return closed_error();
  return scale_now();
}

Result<std::optional<Monitor>> HeadlessWindow::current_monitor() const {
  if (auto failure = failures_.take("current_monitor")) return *failure;
  if (is_closed()) return closed_error();
  return monitor_now();
}

std::string HeadlessWindow::url() const {
  std::lock_guard lock(mutex_);
  return view_.url();
}

// The override has two levels. If none is set, the monitor is looked up from the outer position;
// if one is set but holds nullopt, the window counts as being on no monitor. The position is
// copied out so that the platform is asked without mutex_ held.
std::optional<Monitor> HeadlessWindow::monitor_now() const {
  PhysicalPosition position;
  {
    std::lock_guard lock(mutex_);
    if (model_.monitor_override) return *model_.monitor_override;
    position = model_.outer_position;
  }
  return platform_->monitor_at(position.x, position.y);
}

// The order is: scale override, then the current monitor's scale, then the scale at creation. For
// example, with no scale override and a monitor override of scale 2 the result is 2; if the
// monitor override is nullopt, the result is creation_scale.
double HeadlessWindow::scale_now() const {
  double at_creation = 1.0;
  {
    std::lock_guard lock(mutex_);
    if (model_.scale_override) return *model_.scale_override;
    at_creation = model_.creation_scale;
  }
  // The lock above has to be released by now, because monitor_now() takes the same mutex.
  auto monitor = monitor_now();
  return monitor ? monitor->scale_factor : at_creation;
}

// Returns the error to report, or nullopt when the operation may go on. An arranged failure comes
// before the closed error. Unlike read(), this also refuses while closing_ is set, so nothing
// changes a window between close() and its destruction unless keep_open() intervenes.
std::optional<Error> HeadlessWindow::refuse(std::string_view operation) {
  if (auto failure = failures_.take(operation)) return failure;
  std::lock_guard lock(mutex_);
  if (closing_ || closed_) return closed_error();
  return std::nullopt;
}

Result<void> HeadlessWindow::show() {
  auto shown = change("show", [](WindowModel& m) {
    m.visible = true;
    return "show";
  });
  // A failed show() must leave the page deferred, so that a later successful one can still commit
  // it. change() has released the lock, which commit_deferred_page() needs held.
  if (shown) {
    std::lock_guard lock(mutex_);
    commit_deferred_page();
  }
  return shown;
}

// The caller holds mutex_. The exchange empties deferred_url_, so the address is committed at most
// once and later calls do nothing. No page-load events are reported on this path, unlike in
// commit_page().
void HeadlessWindow::commit_deferred_page() {
  if (!deferred_url_.empty()) view_.commit(std::exchange(deferred_url_, std::string()));
}

Result<void> HeadlessWindow::hide() {
  return change("hide", [](WindowModel& m) {
    m.hide();
    return "hide";
  });
}

Result<void> HeadlessWindow::set_focus() {
  return change("set_focus", [](WindowModel& m) {
    m.focused = true;
    return "set_focus";
  });
}

Result<void> HeadlessWindow::minimize() {
  return change("minimize", [](WindowModel& m) {
    m.minimize();
    return "minimize";
  });
}

Result<void> HeadlessWindow::unminimize() {
  return change("unminimize", [](WindowModel& m) {
    m.minimized = false;
    return "unminimize";
  });
}

Result<void> HeadlessWindow::maximize() {
  // Taken before change(), which holds mutex_ while its callback runs; monitor_now() locks it too.
  const auto monitor = monitor_now();
  return change("maximize", [&](WindowModel& m) {
    m.maximize(monitor);
    return "maximize";
  });
}

Result<void> HeadlessWindow::unmaximize() {
  return change("unmaximize", [](WindowModel& m) {
    m.unmaximize();
    return "unmaximize";
  });
}

Result<void> HeadlessWindow::set_fullscreen(bool fullscreen) {
  const auto monitor = monitor_now();
  return change("set_fullscreen", [&](WindowModel& m) {
    m.set_fullscreen(fullscreen, monitor);
    // The log tells the two directions apart: "set_fullscreen true" and "set_fullscreen false".
    return std::string("set_fullscreen ") + bool_text(fullscreen);
  });
}

Result<void> HeadlessWindow::set_size(Size size) {
  // Converted with the scale of this moment, outside the lock that scale_now() needs. The model
  // and the log both get physical pixels, whatever unit the caller used.
  const PhysicalSize physical = to_physical(size, scale_now());
  return change("set_size", [&](WindowModel& m) {
    m.set_size(physical);
    return "set_size " + size_text(physical);
  });
}

// nullopt is passed on to the model as no minimum and logged as "set_min_size none"; the scale is
// then not needed.
Result<void> HeadlessWindow::set_min_size(std::optional<Size> size) {
  std::optional<PhysicalSize> physical;
  if (size) physical = to_physical(*size, scale_now());
  return change("set_min_size", [&](WindowModel& m) {
    m.set_min_size(physical);
    return "set_min_size " + (physical ? size_text(*physical) : std::string("none"));
  });
}

Result<void> HeadlessWindow::set_position(Position position) {
  const PhysicalPosition physical = to_physical(position, scale_now());
  return change("set_position", [&](WindowModel& m) {
    m.set_position(physical);
    return "set_position " + position_text(physical);
  });
}

Result<void> HeadlessWindow::center() {
  const auto monitor = monitor_now();
  return change("center", [&](WindowModel& m) {
    m.center(monitor);
    return "center";
  });
}

Result<void> HeadlessWindow::set_always_on_top(bool on_top) {
  return change("set_always_on_top", [&](WindowModel& m) {
    m.always_on_top = on_top;
    return std::string("set_always_on_top ") + bool_text(on_top);
  });
}

Result<void> HeadlessWindow::set_decorations(bool decorations) {
  return change("set_decorations", [&](WindowModel& m) {
    m.decorated = decorations;
    return std::string("set_decorations ") + bool_text(decorations);
  });
}

Result<void> HeadlessWindow::set_visible_on_all_workspaces(bool visible) {
  return change("set_visible_on_all_workspaces", [&](WindowModel& m) {
    m.on_all_workspaces = visible;
    return std::string("set_visible_on_all_workspaces ") + bool_text(visible);
  });
}

Result<void> HeadlessWindow::set_title(std::string title) {
  return change("set_title", [&](WindowModel& m) {
    m.title = title;
    return "set_title " + title;
  });
}

// Success means the close was accepted, not that the window is gone: the application may still
// keep it open. On the main thread the application handles the close before this returns; from
// another thread it is queued.
Result<void> HeadlessWindow::close() {
  if (auto refused = refuse("close")) return *refused;
  {
    std::lock_guard lock(mutex_);
    // Set before the application is told, so that a second close() or a change made meanwhile is
    // refused. keep_open() clears it again.
    closing_ = true;
    log_.push_back("close");
  }
  auto app = app_.lock();
  if (app && app->is_main_thread()) {
    app->close_window(shared_from_this(), true);
    return {};
  }
  // Weak references, since a queued closure that owned the application would sit in that
  // application's own queue and keep it alive.
  std::weak_ptr<HeadlessApp> weak_app = app_;
  std::weak_ptr<HeadlessWindow> weak_self = weak_from_this();
  const bool queued = app && app->post_to_main([weak_app, weak_self] {
    auto app = weak_app.lock();
    auto self = weak_self.lock();
    if (app && self) app->close_window(self, true);
  });
  // With the application gone or its loop ended, nobody is left to run close_window(), so the
  // window marks itself destroyed without a close request.
  if (!queued) mark_destroyed();
  return {};
}

// The script is only logged, not run. A deferred page is committed, as the script needs a page to
// run in.
Result<void> HeadlessWindow::eval(std::string script) {
  if (auto refused = refuse("eval")) return *refused;
  std::lock_guard lock(mutex_);
  log_.push_back("eval " + script);
  commit_deferred_page();
  return {};
}

// Nothing runs the script: it waits in view_ until a test answers it by index or id, or until
// mark_destroyed() drops its callback uncalled. The deferred page is committed first, so the
// script is queued with its page in place.
Result<void> HeadlessWindow::eval_with_result(std::string script, EvalCallback callback) {
  if (auto refused = refuse("eval_with_result")) return *refused;
  std::lock_guard lock(mutex_);
  log_.push_back("eval_with_result " + script);
  commit_deferred_page();
  view_.queue(std::move(script), std::move(callback));
  return {};
}

// Returns as soon as the navigation is queued, so a denial by the navigation hook is not reported
// to the caller. The hook is asked twice, before the request and at the response, and the page
// changes only if both are allowed.
Result<void> HeadlessWindow::navigate(std::string url) {
  if (auto refused = refuse("navigate")) return *refused;
  {
    std::lock_guard lock(mutex_);
    log_.push_back("navigate " + url);
  }
  std::weak_ptr<HeadlessWindow> weak_self = weak_from_this();
  if (auto app = app_.lock()) {
    (void)app->defer_to_main([weak_self, url = std::move(url)] {
      auto self = weak_self.lock();
      // The window may have been closed while the closure waited in the queue.
      if (!self || self->is_closed()) return;
      if (!ask_navigation_hook(self->config_.on_navigation, {url, NavigationStage::BeforeRequest, false, false})) return;
      if (navigation_route(url) == NavigationRoute::PrivateScheme) return;  // nothing can show it
      if (!ask_navigation_hook(self->config_.on_navigation, {url, NavigationStage::Response, false, false})) return;
      self->commit_page(url);
    });
  }
  return {};
}

ListenerId HeadlessWindow::add_event_listener(WindowEventListener listener) { return listeners_.add(std::move(listener)); }

void HeadlessWindow::remove_event_listener(ListenerId id) { listeners_.remove(id); }

// Read in separate locked steps, because monitor_now() and scale_now() take mutex_ themselves.
WindowFacts HeadlessWindow::facts_now() const {
  WindowFacts facts;
  {
    std::lock_guard lock(mutex_);
    facts.outer_position = model_.outer_position;
    facts.inner_size = model_.inner;
    facts.focused = model_.focused;
    facts.minimized = model_.minimized;
    facts.maximized = model_.maximized;
  }
  facts.monitor = monitor_now();
  facts.scale_factor = scale_now();
  return facts;
}

// Nothing is queued when the listeners refuse the claim. The facts are read when the closure runs,
// not when the change is made: after minimize() and unminimize() with no pump between them, the
// listeners are given minimized as false.
void HeadlessWindow::schedule_events() {
  if (!listeners_.claim_delivery()) return;
  std::weak_ptr<HeadlessWindow> weak_self = weak_from_this();
  if (auto app = app_.lock()) {
    (void)app->defer_to_main([weak_self] {
      if (auto self = weak_self.lock()) self->publish_events();
    });
  }
}

void HeadlessWindow::publish_events() {
  // Checks closed_ and not closing_, so a window waiting for its close still publishes.
  if (is_closed()) return;
  listeners_.publish(*this, facts_now());
}

std::vector<std::string> HeadlessWindow::operations() const {
  std::lock_guard lock(mutex_);
  return log_;
}

void HeadlessWindow::clear_operations() {
  std::lock_guard lock(mutex_);
  log_.clear();
}

std::vector<PendingEvaluation> HeadlessWindow::pending_evaluations() const {
  std::lock_guard lock(mutex_);
  return view_.pending();
}

// Picks by place among the waiting evaluations; answer_id() picks by the evaluation's own id,
// which does not depend on the others.
bool HeadlessWindow::answer(std::size_t index, Result<std::string> result) {
  return answer_where([index](std::size_t i, std::uint64_t) { return i == index; }, std::move(result));
}

bool HeadlessWindow::answer_id(std::uint64_t id, Result<std::string> result) {
  return answer_where([id](std::size_t, std::uint64_t e) { return e == id; }, std::move(result));
}

// Returns whether a waiting evaluation matched, not whether its callback will run: the result is
// also true when the callback is empty or the application is gone. The callback is taken out under
// the lock but called later from the loop without it, so it may use the window.
bool HeadlessWindow::answer_where(const std::function<bool(std::size_t, std::uint64_t)>& match,
                                  Result<std::string> result) {
  std::optional<EvalCallback> callback;
  {
    std::lock_guard lock(mutex_);
    callback = view_.take(match);
  }
  if (!callback) return false;
  auto app = app_.lock();
  if (!app || !*callback) return true;
  // Never inside the caller's own call; dropped uncalled when the loop has ended.
  (void)app->post_to_main([callback = std::move(*callback), result = std::move(result)]() mutable {
    callback(std::move(result));
  });
  return true;
}

// Plays a navigation started by the page; true only if the new page was committed. With url A and
// redirects B and C, the hook is asked about A, B and C in turn, then about C as the response, and
// C is committed. If B is denied, only A is recorded in sent_requests_ and the old page stays.
bool HeadlessWindow::load_page(const std::string& url, const PageNavigation& how) {
  if (auto app = app_.lock(); app && !app->is_main_thread()) return false;
  if (is_closed()) return false;
  const auto& hook = config_.on_navigation;
  // The hook still hears of such an address, but its answer cannot make the load succeed.
  if (navigation_route(url) == NavigationRoute::PrivateScheme) {
    (void)ask_navigation_hook(hook, {url, NavigationStage::BeforeRequest, false, how.user_gesture});
    return false;
  }
  // Like the engine: each request is first answered without acting; a denied
  // one is offered to act on and never sent.
  const auto sent = [&](const std::string& target, NavigationStage stage, bool redirected) {
    NavigationRequest asked{target, stage, redirected, how.user_gesture, true};
    if (ask_navigation_hook(hook, asked)) {
      sent_requests_.push_back(target);
      return true;
    }
    // The second question carries the same request with answer_only cleared; its answer is
    // ignored, since the request is already denied.
    asked.answer_only = false;
    (void)ask_navigation_hook(hook, asked);
    return false;
  };
  if (!sent(url, NavigationStage::BeforeRequest, false)) return false;
  for (const auto& target : how.redirects) {
    if (!sent(target, NavigationStage::Redirect, true)) return false;
  }
  // The response belongs to the last address reached, which is also the one committed.
  const std::string& final_url = how.redirects.empty() ? url : how.redirects.back();
  if (!ask_navigation_hook(hook, {final_url, NavigationStage::Response, !how.redirects.empty(), how.user_gesture})) {
    return false;
  }
  commit_page(final_url);
  return true;
}

void HeadlessWindow::request_new_window(const std::string& url, bool user_gesture) {
  offer_new_window(config_.on_new_window, *this, {url, user_gesture});
}

bool HeadlessWindow::request_permission(std::vector<Permission> asked) {
  return decide_permission(config_.on_permission, *this, {std::move(asked), url()});
}

std::optional<std::string> HeadlessWindow::request_download(const std::string& url,
                                                            const std::string& suggested_filename) {
  return decide_download(config_.on_download, *this, {url, suggested_filename});
}

// recovery_ decides, with the configured handler, whether to reload and which address. The reload
// is queued rather than done inside this call, and it commits the page without asking the
// navigation hook.
void HeadlessWindow::end_web_process(WebProcessEnd end) {
  auto reload = recovery_.ended(config_.on_web_process_end, *this, end, url());
  if (!reload) return;
  std::weak_ptr<HeadlessWindow> weak_self = weak_from_this();
  if (auto app = app_.lock()) {
    (void)app->defer_to_main([weak_self, url = std::move(*reload)] {
      if (auto self = weak_self.lock(); self && !self->is_closed()) self->commit_page(url);
    });
  }
}

// Must be called without mutex_ held, because listeners get the window and may call its methods.
// Each listener has its own guard, and empty ones are skipped.
void HeadlessWindow::report_page_load(PageLoadEvent event, const std::string& url) {
  for (const auto& listener : config_.page_load_listeners) {
    if (listener) run_guarded("the page-load handler", [&] { listener(*this, event, url); });
  }
}

// A listener that calls url() still sees the old address at Started and the new one from Committed
// on. The lock covers only the switch between them, so that listeners can use the window.
void HeadlessWindow::commit_page(const std::string& url) {
  report_page_load(PageLoadEvent::Started, url);
  {
    std::lock_guard lock(mutex_);
    // Otherwise a later show() or script evaluation would replace this page with the one deferred
    // at creation.
    deferred_url_.clear();
    view_.commit(url);
  }
  report_page_load(PageLoadEvent::Committed, url);
  report_page_load(PageLoadEvent::Finished, url);
  recovery_.load_finished();
}

// Switches the address directly: no navigation hook, page-load event or log entry.
void HeadlessWindow::set_url(std::string url) {
  std::lock_guard lock(mutex_);
  deferred_url_.clear();
  view_.commit(std::move(url));
}

void HeadlessWindow::set_monitor(std::optional<Monitor> monitor) {
  {
    std::lock_guard lock(mutex_);
    // Sets the outer level even for nullopt, which then means that the window is on no monitor.
    // clear_monitor_override() returns to the lookup by position.
    model_.monitor_override.emplace(std::move(monitor));
  }
  schedule_events();
}

void HeadlessWindow::clear_monitor_override() {
  {
    std::lock_guard lock(mutex_);
    model_.monitor_override.reset();
  }
  schedule_events();
}

// nullopt removes the override, so the scale follows the monitor again.
void HeadlessWindow::set_scale_factor(std::optional<double> scale) {
  {
    std::lock_guard lock(mutex_);
    model_.scale_override = scale;
  }
  schedule_events();
}

void HeadlessWindow::set_frame_size(PhysicalSize frame) {
  {
    std::lock_guard lock(mutex_);
    model_.frame = frame;
  }
  schedule_events();
}

// Takes back the closing_ set by close(), so that changes are accepted again. It has no effect
// once the window is closed.
void HeadlessWindow::keep_open() {
  std::lock_guard lock(mutex_);
  if (!closed_) closing_ = false;
}

bool HeadlessWindow::is_closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

void HeadlessWindow::mark_destroyed() {
  // Declared before the lock so that it is destroyed after the unlock: what a callback captured
  // may call back into this window while being destroyed.
  std::vector<EvalCallback> dropped;  // destroyed uncalled, outside the lock
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
    closed_ = true;
    model_.visible = false;
    model_.focused = false;
    dropped = view_.drop_all();
  }
}

}  // namespace qm::fw::headless
