// A fake window and webview for tests: a window-manager model and a webview
// whose page answers come from the test; every operation is logged, and
// failures are arranged by the test.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "os/fake/failure_plan.hpp"
#include "framework/headless/fake_web_view.hpp"
#include "framework/headless/window_model.hpp"
#include "framework/window.hpp"
#include "framework/window_events.hpp"

namespace qm::fw::headless {

// A top-level navigation as the page starts it: the server redirects it goes
// through (each offered at the Redirect stage) and whether a gesture started it.
struct PageNavigation {
  bool user_gesture = false;
  std::vector<std::string> redirects;
};

class HeadlessApp;
struct PlatformState;

// Its window manager is a WindowModel (window_model.hpp), its webview a
// FakeWebView (fake_web_view.hpp).
//
// The operation log holds, in order: "show", "hide", "set_focus", "minimize",
// "unminimize", "maximize", "unmaximize", "set_fullscreen true|false",
// "set_size WxH", "set_min_size WxH|none", "set_position X,Y", "center",
// "set_always_on_top true|false", "set_decorations true|false",
// "set_visible_on_all_workspaces true|false",
// "set_title <title>", "close", "eval <script>", "eval_with_result <script>",
// "navigate <url>". Sizes and positions are physical, after conversion with
// the window's scale factor. Failed calls are not logged.
//
// Failures can be arranged for each operation and getter by its method name
// ("maximize", "inner_size", "is_maximized", "eval_with_result", ...).
class HeadlessWindow final : public Window, public std::enable_shared_from_this<HeadlessWindow> {
 public:
  HeadlessWindow(WindowConfig config, std::weak_ptr<HeadlessApp> app, std::shared_ptr<PlatformState> platform);
  ~HeadlessWindow() override;

  const std::string& label() const override { return config_.label; }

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
  // The scale set by the test, else the current monitor's, else the one at creation.
  Result<double> scale_factor() const override;
  // The monitor set by the test, else the one containing the outer position.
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
  // On the main thread the window closes at once (WindowCloseRequested, then
  // WindowDestroyed); from another thread it is marked closing at once and the
  // close is queued. A close-request handler that answers Keep keeps it open.
  Result<void> close() override;
  Result<void> eval(std::string script) override;
  // Queued until the test answers it.
  Result<void> eval_with_result(std::string script, EvalCallback callback) override;
  // Logged; the hook (BeforeRequest) and the page load (see load_page) then
  // run from the main loop's queue.
  Result<void> navigate(std::string url) override;
  // Events come from the window-manager model: the setters and the test's
  // changes of monitor, scale and frame.
  ListenerId add_event_listener(WindowEventListener listener) override;
  void remove_event_listener(ListenerId id) override;

  // --- for tests ---
  const WindowConfig& config() const { return config_; }
  std::vector<std::string> operations() const;
  void clear_operations();
  void fail_next(std::string operation, std::string text) { failures_.fail_next(std::move(operation), std::move(text)); }
  void fail_always(std::string operation, std::string text) { failures_.fail_always(std::move(operation), std::move(text)); }
  void clear_failures() { failures_.clear_all(); }

  // Unanswered evaluations in issue order.
  std::vector<PendingEvaluation> pending_evaluations() const;
  // Answers the evaluation at `index` of pending_evaluations(), or with `id`;
  // the callback runs on the main thread (at once when called there). false:
  // no such evaluation.
  bool answer(std::size_t index, Result<std::string> result);
  bool answer_id(std::uint64_t id, Result<std::string> result);

  // Main thread: a top-level page load as the page would start it. Asks the
  // navigation hook for an answer before the request and before each
  // redirect's request (a denial is then offered to act on, and the load
  // ends there), then at the response; when allowed,
  // reports Started, commits the final URL, reports Committed, then Finished.
  // A URL of a scheme no one serves is offered before the request and never
  // loads. false: denied or not loaded (nothing changes) or the window is closed.
  bool load_page(const std::string& url, const PageNavigation& how = {});
  // Main thread: the URLs whose requests load_page sent, in order.
  const std::vector<std::string>& sent_requests() const { return sent_requests_; }
  // Main thread: the page asks for a new window, a permission, a download;
  // the window's handler or the default policy answers.
  void request_new_window(const std::string& url, bool user_gesture);
  bool request_permission(std::vector<Permission> asked);
  std::optional<std::string> request_download(const std::string& url, const std::string& suggested_filename);
  // Main thread: the web process ended; the recovery's reload is queued.
  void end_web_process(WebProcessEnd end);
  // A same-document URL change (hash, pushState): no handler runs.
  void set_url(std::string url);
  void set_monitor(std::optional<Monitor> monitor);
  void clear_monitor_override();
  void set_scale_factor(std::optional<double> scale);
  void set_frame_size(PhysicalSize frame);
  bool is_closed() const;
  // The close request was answered Keep: the window takes operations again.
  void keep_open();

 private:
  friend class HeadlessApp;
  template <class T, class F>
  Result<T> read(std::string_view operation, F&& get) const;
  // The setters' helper: failure and closed checks, then `change` on the model
  // under the lock; it returns the log entry.
  template <class F>
  Result<void> change(std::string_view operation, F&& apply);
  // Failure and closed checks for an operation; nullopt: go ahead.
  std::optional<Error> refuse(std::string_view operation);
  std::optional<Monitor> monitor_now() const;
  double scale_now() const;
  bool answer_where(const std::function<bool(std::size_t, std::uint64_t)>& match, Result<std::string> result);
  // Main thread, from the app: the window is gone; unanswered evaluations are dropped.
  void mark_destroyed();
  // With mutex_ held: a load_when_needed window's first page is needed now.
  void commit_deferred_page();
  // Main thread: the load of a page the hook allowed.
  void commit_page(const std::string& url);
  void report_page_load(PageLoadEvent event, const std::string& url);
  WindowFacts facts_now() const;
  // Any thread: the listeners hear of the model's change from the main loop.
  void schedule_events();
  void publish_events();

  const WindowConfig config_;
  const std::weak_ptr<HeadlessApp> app_;
  const std::shared_ptr<PlatformState> platform_;
  mutable os::fake::FailurePlan failures_;
  mutable std::mutex mutex_;  // leaf lock: everything below
  WindowModel model_;
  FakeWebView view_;
  std::string deferred_url_;  // the first page of a load_when_needed window, until needed
  bool closing_ = false;
  bool closed_ = false;
  std::vector<std::string> log_;
  WindowEventListeners listeners_;
  WebProcessRecovery recovery_;  // main thread
  std::vector<std::string> sent_requests_;  // main thread
};

}  // namespace qm::fw::headless
