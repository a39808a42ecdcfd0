// What every backend's application handle shares: windows by label, managed
// state, runtime, events, the window-state service and the run sequence.
// Backends derive from it and supply the loop, real windows and monitors.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "framework/app.hpp"
#include "framework/exit_hooks.hpp"
#include "framework/page_call.hpp"

namespace qm::fw {

class AppCore : public AppHandle {
 public:
  AppCore(BuilderConfig config, Context context, std::shared_ptr<os::Os> os);
  ~AppCore() override;

  std::shared_ptr<Window> get_window(const std::string& label) override;
  std::vector<std::shared_ptr<Window>> windows() override;
  Result<std::shared_ptr<Window>> create_window(WindowConfig config) override;

  StateRegistry& state() override { return *config_.managed; }
  Runtime& runtime() override { return runtime_; }
  EventBus& events() override { return events_; }
  WindowStateService* window_state() override { return window_state_ ? &*window_state_ : nullptr; }
  os::Os& os() override { return *os_; }
  std::shared_ptr<os::Os> shared_os() override { return os_; }
  const Context& context() const override { return context_; }
  const std::string& invoke_key() const override { return config_.invoke_key; }

  const BuilderConfig& builder_config() const { return config_; }

  // Main thread, for the backends' windows: the close-request handler's
  // answer; Close when there is none or it throws.
  static CloseAnswer answer_close_request(Window& window, const CloseRequestHandler& handler);

  // The bridge's gate, main thread, from the envelope alone: top frame, invoke
  // key, the access table for the window's committed URL, the size bound.
  Result<AdmittedCall> admit_page_call(const PageCallEnvelope& envelope);
  // Main thread. The arguments of an admitted call are parsed once, on the
  // runtime; then the program's dispatcher gets the call on the main thread,
  // the calls of one window in the order given here. `reply` runs on the main
  // thread, at most once, whichever thread answers.
  void run_page_call(AdmittedCall call, std::string args, PageReply reply);
  // Both of the above, for a call whose arguments came with it.
  void receive_page_call(const PageCallEnvelope& envelope, std::string args, PageReply reply);

 protected:
  // Builds the backend's window; the core registers it and applies saved state.
  virtual Result<std::shared_ptr<Window>> create_window_impl(WindowConfig config) = 0;

  // Loop helpers for backends, main thread only.
  // Runs the setup step; on failure prints "Failed to setup app: <text>".
  Result<void> run_setup();
  void set_run_handler(RunEventHandler handler) { run_handler_ = std::move(handler); }
  void dispatch_run_event(const RunEvent& event);
  // ExitRequested to the handler; the backend then runs the exit hooks, closes
  // the windows and sends Exit.
  void begin_exit(int code);
  // Starts the exit hooks; `wake` as for ExitHookRunner. True when none defers.
  bool start_exit_hooks(std::function<void()> wake);
  // Goes on with the hooks that start_exit_hooks began; true once all are through.
  bool continue_exit_hooks();
  // What is left of the deferring hook's bound; nullopt when none defers.
  std::optional<os::Duration> exit_hook_remaining() const;
  // Once the loop has ended: the runtime takes no more tasks, and running ones
  // get Runtime::drain_bound to finish; how many did not is said on stderr.
  void drain_runtime();
  void forget_window(const std::string& label);
  // Hands an admitted call to the program's dispatcher; false when not handled.
  bool dispatch_invocation(Invocation& invocation);
  void dispatch_menu_event(const std::string& id);

  // Main thread: a later launch that the single-instance service handed over.
  void dispatch_second_launch(const Launch& launch);
  // Whether the builder was told to add the service.
  bool has_service(ServiceKind kind) const;

 private:
  BuilderConfig config_;
  Context context_;
  std::shared_ptr<os::Os> os_;
  Runtime runtime_;
  EventBus events_;
  std::optional<WindowStateService> window_state_;
  RunEventHandler run_handler_;
  std::optional<ExitHookRunner> exit_hooks_;
  ArgumentReader arguments_{runtime_};
  std::mutex windows_mutex_;  // leaf lock
  std::map<std::string, std::shared_ptr<Window>> windows_;
};

}  // namespace qm::fw
