/*
 * Carries the application logic that sits above create_window_impl, which makes the actual window.
 * A page call is admitted on its envelope, its arguments are read by arguments_, and the result is
 * posted to the main thread, where the program's dispatcher runs; the answer returns through the
 * main thread too. The window map is shared between threads under windows_mutex_. At exit,
 * start_exit_hooks comes first and continue_exit_hooks then advances the same sequence.
 */
#include "framework/app_core.hpp"

#include <algorithm>
#include <cstdio>
#include <exception>

#include "common/guarded.hpp"
#include "os/os.hpp"

namespace qm::fw {

AppCore::AppCore(BuilderConfig config, Context context, std::shared_ptr<os::Os> os)
    : config_(std::move(config)), context_(std::move(context)), os_(std::move(os)) {
  if (config_.window_state) {
    auto folder = os_->app_config_dir(context_.identifier);
    // Without a config folder the service is absent: nothing is saved or restored.
    if (folder) {
      window_state_.emplace(*config_.window_state, folder.value(), os_, [this] { return available_monitors(); });
    }
  }
}

AppCore::~AppCore() = default;

std::shared_ptr<Window> AppCore::get_window(const std::string& label) {
  std::lock_guard lock(windows_mutex_);
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

// Returns a snapshot: the shared pointers keep each window object alive for the caller even if
// forget_window drops it meanwhile.
std::vector<std::shared_ptr<Window>> AppCore::windows() {
  std::lock_guard lock(windows_mutex_);
  std::vector<std::shared_ptr<Window>> all;
  for (auto& [label, window] : windows_) all.push_back(window);
  return all;
}

Result<std::shared_ptr<Window>> AppCore::create_window(WindowConfig config) {
  if (!is_main_thread()) return make_error("windows are created on the main thread");
  if (config.label.empty()) return make_error("a window needs a label");
  if (get_window(config.label)) return make_error("a window with the label \"" + config.label + "\" already exists");
  // Each origin is replaced by the form preconnect_origin returns, and one bad origin fails the
  // call before a window exists.
  for (auto& origin : config.preconnect) {
    auto exact = preconnect_origin(origin);
    if (!exact) return exact.error();
    origin = std::move(exact.value());
  }
  // Copied first, because config is moved away on the next line.
  const std::string label = config.label;
  auto created = create_window_impl(std::move(config));
  if (!created) return created;
  {
    // Taken only for the insertion, so neither the window's creation nor the restore below runs
    // under the lock.
    std::lock_guard lock(windows_mutex_);
    windows_[label] = created.value();
  }
  if (window_state_) {
    const auto& settings = window_state_->settings();
    // Either list keeps the saved state from being applied. A failed restore is ignored and the
    // new window is still returned.
    if (!settings.denylist.contains(label) && !settings.skip_initial_state.contains(label)) {
      (void)window_state_->restore(*created.value(), settings.flags);
    }
  }
  return created;
}

Result<void> AppCore::run_setup() {
  if (!config_.setup) return {};
  // Starts as a failure, so only a handler that returns success counts as one; exceptions become
  // errors with their text.
  Result<void> outcome = make_error("setup did not finish");
  try {
    outcome = config_.setup(*this);
  } catch (const std::exception& e) {
    outcome = make_error(e.what());
  } catch (...) {
    outcome = make_error("unknown failure");
  }
  if (!outcome) std::fprintf(stderr, "Failed to setup app: %s\n", outcome.error().message.c_str());
  return outcome;
}

void AppCore::dispatch_second_launch(const Launch& launch) {
  if (!config_.on_second_instance) return;
  run_guarded("the second-instance handler", [&] { config_.on_second_instance(*this, launch.argv, launch.cwd); });
}

void AppCore::dispatch_run_event(const RunEvent& event) {
  if (!run_handler_) return;
  run_guarded("run-event handler", [&] { run_handler_(*this, event); });
}

void AppCore::begin_exit(int code) {
  RunEvent event;
  event.kind = RunEvent::Kind::ExitRequested;
  event.exit_code = code;
  dispatch_run_event(event);
}

// True once the hooks are done. Only the first call creates the sequence; a later one goes on with
// it and drops its own wake.
bool AppCore::start_exit_hooks(std::function<void()> wake) {
  if (exit_hooks_) return continue_exit_hooks();
  exit_hooks_.emplace(config_.exit_hooks, os_->clock(), std::move(wake));
  return continue_exit_hooks();
}

// Also true when no sequence was ever started, so there is nothing to wait for.
bool AppCore::continue_exit_hooks() { return !exit_hooks_ || exit_hooks_->step(*this); }

std::optional<os::Duration> AppCore::exit_hook_remaining() const {
  return exit_hooks_ ? exit_hooks_->remaining() : std::nullopt;
}

// Waits at most Runtime::drain_bound; tasks left after that are counted on stderr and do not hold
// up the exit.
void AppCore::drain_runtime() {
  const std::size_t left = runtime_.drain(os_->clock(), Runtime::drain_bound);
  if (left > 0) std::fprintf(stderr, "%zu task(s) still running at exit; the program goes on without them\n", left);
}

void AppCore::forget_window(const std::string& label) {
  // Declared before the lock because locals are destroyed in reverse order: the mutex is released
  // first, and only then can the window's last reference go.
  std::shared_ptr<Window> gone;  // released outside the lock
  std::lock_guard lock(windows_mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return;
  gone = std::move(it->second);
  windows_.erase(it);
}

namespace {

// Answers on the main thread, whichever thread the outcome comes from.
Reply page_reply(std::weak_ptr<AppHandle> weak, PageReply reply) {
  // The weak handle means a reply still held by a task does not keep the application alive. Once
  // the application is gone, the outcome is dropped.
  return Reply([weak = std::move(weak), reply = std::move(reply)](Result<nlohmann::json> outcome) {
    auto app = weak.lock();
    if (!app || !reply) return;
    app->post_to_main([reply, outcome = std::move(outcome)]() mutable { reply(std::move(outcome)); });
  });
}

// A call between its reader and the dispatcher; copyable closures carry it.
struct ReadCall {
  AdmittedCall call;
  Reply reply;
  // Starts as an error, so a call whose arguments were never filled in cannot look like one with
  // valid arguments.
  Result<nlohmann::json> args = make_error(malformed_args_text);
};

}  // namespace

// The checks run from the frame and key to the window, the access table and the size, and the
// first failure is the answer. Nothing is parsed here.
Result<AdmittedCall> AppCore::admit_page_call(const PageCallEnvelope& envelope) {
  if (!envelope.top_frame) return make_error("Commands are accepted from the top frame only.");
  if (envelope.key != config_.invoke_key) return make_error("The command bridge refused the call.");
  auto window = get_window(envelope.window_label);
  if (!window) return make_error("The calling window does not exist.");
  // The URL comes from the window itself, not from the envelope, so a page cannot name a different
  // one. The same string later becomes the invocation's caller_url.
  std::string url = window->url();
  if (!admits(context_.access, envelope.command, envelope.window_label, url)) {
    return make_error("Command " + envelope.command + " not allowed for this window and page.");
  }
  if (envelope.command.rfind("plugin:", 0) == 0) {
    // For "plugin:shell|open" the bar is at 12, so 12 - 7 = 5 characters give "shell". Without a
    // bar, the rest of the text is the name.
    const auto bar = envelope.command.find('|');
    return make_error("The " + envelope.command.substr(7, bar == std::string::npos ? bar : bar - 7) +
                      " service is not available in this build.");
  }
  if (envelope.args_size > max_call_args_bytes) return make_error(oversize_text);
  return AdmittedCall{envelope.command, envelope.window_label, window, std::move(url)};
}

void AppCore::run_page_call(AdmittedCall call, std::string args, PageReply reply) {
  std::weak_ptr<AppHandle> weak = weak_from_this();
  Reply answer = page_reply(weak, std::move(reply));
  // Measured on the actual text, since admission saw only the size stated in the envelope.
  if (args.size() > max_call_args_bytes) return answer(make_error(oversize_text));
  // Shared because the reader's callback and the posted closure both need the call, and
  // std::function requires copyable closures.
  auto read = std::make_shared<ReadCall>(ReadCall{std::move(call), std::move(answer)});
  const std::string label = read->call.window_label;
  arguments_.read(label, std::move(args), [weak, read](Result<nlohmann::json> parsed) {
    read->args = std::move(parsed);
    auto app = weak.lock();
    if (!app) return;
    // FIFO from one worker: the order of a window's calls holds to the dispatcher.
    (void)app->post_to_main([weak, read] {
      auto self = std::static_pointer_cast<AppCore>(weak.lock());
      if (!self) return;
      // Looked up again on the main thread: the window may have closed while its arguments were
      // being read.
      auto window = read->call.window.lock();
      if (!window) return read->reply(make_error("The calling window does not exist."));
      if (!read->args) return read->reply(read->args.error());
      Invocation invocation;
      invocation.command = read->call.command;
      invocation.args = std::move(read->args.value());
      invocation.window = std::move(window);
      invocation.caller_url = read->call.caller_url;
      invocation.reply = std::move(read->reply);
      // A dispatcher that kept the call answers it; one that left it unanswered
      // answers here, when the invocation goes.
      if (!self->dispatch_invocation(invocation)) {
        invocation.reply(make_error("Command " + invocation.command + " not found."));
      }
    });
  });
}

void AppCore::receive_page_call(const PageCallEnvelope& envelope, std::string args, PageReply reply) {
  // Admission comes before run_page_call, so a refused call's arguments never reach the reader.
  auto admitted = admit_page_call(envelope);
  if (!admitted) return page_reply(weak_from_this(), std::move(reply))(admitted.error());
  run_page_call(std::move(admitted.value()), std::move(args), std::move(reply));
}

bool AppCore::dispatch_invocation(Invocation& invocation) {
  if (!config_.invoke_handler) return false;
  // Stays false unless the handler returns true; run_page_call then answers that the command was
  // not found.
  bool handled = false;
  run_guarded("command dispatcher", [&] { handled = config_.invoke_handler(*this, invocation); });
  return handled;
}

bool AppCore::has_service(ServiceKind kind) const {
  return std::find(config_.services.begin(), config_.services.end(), kind) != config_.services.end();
}

CloseAnswer AppCore::answer_close_request(Window& window, const CloseRequestHandler& handler) {
  // Closing is the default, so a window without a handler can still be closed.
  CloseAnswer answer = CloseAnswer::Close;
  if (handler) run_guarded("close-request handler", [&] { answer = handler(window); });
  return answer;
}

void AppCore::dispatch_menu_event(const std::string& id) {
  if (!config_.menu_handler) return;
  run_guarded("menu handler", [&] { config_.menu_handler(*this, id); });
}

}  // namespace qm::fw
