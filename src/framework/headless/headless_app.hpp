// The headless application: a main loop that the test pumps.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "framework/app_core.hpp"
#include "framework/headless/headless_window.hpp"

namespace qm::fw::headless {

struct PlatformState;

// run() sends Ready, runs setup (a failure prints "Failed to setup app: <text>",
// closes the windows, sends Exit with code 1 and returns 1, without
// ExitRequested), pumps the queue, calls the platform's driver once (unless an
// exit is already requested), pumps until an exit is requested or the queue is
// empty, then exits: ExitRequested, waiting Save dialogs answer as dismissed,
// the exit hooks run (the queue is pumped while one defers; bounds are on the
// OS layer's clock), windows destroyed (WindowDestroyed each), the queue pumped
// once more, Exit, and the runtime is drained. Without a request the code is 0.
// When the last window is destroyed outside the exit, an exit with code 0 is
// requested.
class HeadlessApp final : public AppCore {
 public:
  HeadlessApp(BuilderConfig config, Context context, std::shared_ptr<os::Os> os,
              std::shared_ptr<PlatformState> platform);
  ~HeadlessApp() override;

  // Inline on the main thread while the loop runs; queued FIFO otherwise
  // (before run, from other threads); false once the loop has ended.
  bool post_to_main(std::function<void()> closure) override;
  bool defer_to_main(std::function<void()> closure) override;
  bool is_main_thread() const override;
  std::optional<Monitor> primary_monitor() override;
  std::optional<Monitor> monitor_from_point(double x, double y) override;
  std::vector<Monitor> available_monitors() override;
  Result<PhysicalPosition> cursor_position() override;
  // Any thread; the first request's code wins. The loop acts on it once the
  // driver has returned.
  void request_exit(int code) override;
  // The platform's fakes, when the builder added the service.
  std::shared_ptr<Opener> opener() override;
  std::shared_ptr<SaveDialog> save_dialog() override;
  // As on a desktop with a session bus.
  const SingleInstance* single_instance() const override;
  std::shared_ptr<UrlScheme> url_scheme() override;
  // The platform's fake; main thread, once.
  Result<std::shared_ptr<GlobalShortcuts>> add_global_shortcuts(ShortcutHandler handler) override;
  // The platform's fakes; main thread.
  Result<void> set_app_menu(Menu menu) override;
  Result<std::shared_ptr<Tray>> add_tray(TrayConfig config) override;

  // Once per application; returns the exit code.
  int run(RunEventHandler on_run_event);

  // --- for tests, main thread only ---
  // Runs queued closures, including ones they queue, until the queue is empty.
  std::size_t pump();
  // Pumps, waiting for closures from other threads, until `done` holds or
  // `bound` has passed (real time); returns `done()`.
  bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds bound);
  std::shared_ptr<HeadlessWindow> headless_window(const std::string& label);
  // A call from the page of window `label` through the bridge's gate: the
  // caller URL is the window's committed URL. The arguments are read on the
  // runtime, so the dispatcher runs in a later pump. `on_reply` runs on the
  // main thread, at most once. The key defaults to the right one.
  void invoke(const std::string& label, std::string command, nlohmann::json args,
              std::function<void(Result<nlohmann::json>)> on_reply, bool top_frame = true,
              std::optional<std::string> key = std::nullopt);
  // The same with the arguments as the page's JSON text.
  void invoke_text(const std::string& label, std::string command, std::string args,
                   std::function<void(Result<nlohmann::json>)> on_reply, bool top_frame = true,
                   std::optional<std::string> key = std::nullopt);
  void menu_event(const std::string& id);
  // Any thread: a later launch of the program, handed over by the
  // single-instance service. The program's callback runs from the queue.
  // false: the service was not added, or the loop has ended.
  bool second_launch(Launch launch);
  std::optional<int> requested_exit_code() const;
  bool ended() const;

  // Ends the loop without running it (an application dropped unrun).
  void abandon();

 protected:
  Result<std::shared_ptr<Window>> create_window_impl(WindowConfig config) override;

 private:
  friend class HeadlessWindow;
  void close_window(const std::shared_ptr<HeadlessWindow>& window, bool close_requested);
  void exit_sequence(int code, bool send_exit_requested);
  void run_exit_hooks();
  bool run_one();

  const std::shared_ptr<PlatformState> platform_;
  mutable std::mutex mutex_;  // leaf lock: the queue and the loop's state
  std::condition_variable queued_;
  std::deque<std::function<void()>> queue_;
  std::optional<std::thread::id> main_thread_;
  // The main thread until run() names its own: the thread that built the application.
  const std::thread::id built_on_ = std::this_thread::get_id();
  bool started_ = false;
  bool ended_ = false;
  bool exiting_ = false;
  bool shortcuts_added_ = false;  // main thread
  bool tray_added_ = false;       // main thread
  std::optional<int> exit_code_;
};

}  // namespace qm::fw::headless
