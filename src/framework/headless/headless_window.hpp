// A fake window and webview for tests: its state lives in a snapshot, every
// operation is logged, and failures and page answers are arranged by the test.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/headless/failure_plan.hpp"
#include "framework/window.hpp"

namespace qm::fw::headless {

class HeadlessApp;
struct PlatformState;

struct PendingEvaluation {
  std::uint64_t id = 0;
  std::string script;
};

// Placement at creation: on the primary monitor (else the first; none: at 0,0
// with scale 1), the logical config size times the monitor's scale; centred in
// the work area when asked (never left or above it), else at its top-left.
// The frame adds to the inner size when decorated and not fullscreen; the inner
// area sits frame.width/2 from the outer left and frame.height - frame.width/2
// from the outer top (side and bottom borders equal, the rest is the title bar).
// Maximize fills the current monitor's work area, fullscreen its bounds; size
// and position set meanwhile apply once the window is back to normal.
// The minimum size raises smaller sizes.
//
// The operation log holds, in order: "show", "hide", "set_focus", "minimize",
// "unminimize", "maximize", "unmaximize", "set_fullscreen true|false",
// "set_size WxH", "set_min_size WxH|none", "set_position X,Y", "center",
// "set_always_on_top true|false", "set_decorations true|false",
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
  Result<void> set_title(std::string title) override;
  // Marks the window closing at once; the close (WindowCloseRequested, then
  // WindowDestroyed) runs from the main loop's queue, as a toolkit's would.
  Result<void> close() override;
  Result<void> eval(std::string script) override;
  // Queued until the test answers it.
  Result<void> eval_with_result(std::string script, EvalCallback callback) override;
  // Logged; the page load (see load_page) then runs from the main loop's queue.
  Result<void> navigate(std::string url) override;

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
  // navigation handler; when allowed, reports Started, commits the URL, reports
  // Committed, then Finished. false: denied (nothing changes) or the window is closed.
  bool load_page(const std::string& url);
  // A same-document URL change (hash, pushState): no handler runs.
  void set_url(std::string url);
  void set_monitor(std::optional<Monitor> monitor);
  void clear_monitor_override();
  void set_scale_factor(std::optional<double> scale);
  void set_frame_size(PhysicalSize frame);
  bool is_closed() const;

 private:
  friend class HeadlessApp;
  struct Snapshot {
    bool visible = true;
    bool minimized = false;
    bool maximized = false;
    bool fullscreen = false;
    bool focused = false;
    bool decorated = true;
    bool always_on_top = false;
    bool closing = false;
    bool closed = false;
    PhysicalSize inner;                // current
    PhysicalPosition outer_position;   // current
    PhysicalSize normal_inner;         // when neither maximized nor fullscreen
    PhysicalPosition normal_position;
    std::optional<PhysicalSize> min_inner;
    PhysicalSize frame;
    double creation_scale = 1.0;
    std::optional<double> scale_override;
    std::optional<std::optional<Monitor>> monitor_override;
    std::string url;
    std::string title;
  };
  struct Evaluation {
    std::uint64_t id = 0;
    std::string script;
    EvalCallback callback;
  };

  template <class T, class F>
  Result<T> read(std::string_view operation, F&& get) const;
  // Failure and closed checks for an operation; nullopt: go ahead.
  std::optional<Error> refuse(std::string_view operation);
  std::optional<Monitor> monitor_now() const;
  double scale_now() const;
  bool answer_where(const std::function<bool(std::size_t, const Evaluation&)>& match, Result<std::string> result);
  void log(std::string entry);  // mutex_ held
  // Main thread, from the app: the window is gone; unanswered evaluations are dropped.
  void mark_destroyed();

  const WindowConfig config_;
  const std::weak_ptr<HeadlessApp> app_;
  const std::shared_ptr<PlatformState> platform_;
  mutable FailurePlan failures_;
  mutable std::mutex mutex_;  // leaf lock: the snapshot, the log and the evaluations
  Snapshot s_;
  std::vector<std::string> log_;
  std::vector<Evaluation> evaluations_;
  std::uint64_t next_evaluation_id_ = 1;
};

}  // namespace qm::fw::headless
