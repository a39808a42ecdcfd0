// The harness of the GTK backend's tests: the backend driven through the
// framework interface, under a real X server with a real web engine. A driver
// thread walks each scenario while the main thread runs the loop; every wait is
// bounded, and a watchdog ends a hung run.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/json.hpp"
#include "framework/app.hpp"
#include "framework/gtk/gtk_platform.hpp"
#include "os/os.hpp"

namespace qm::fw::gtk_test {

using namespace std::chrono_literals;

inline constexpr auto wait_limit = 20s;
inline const std::string index_url = "quillmar-asset://localhost/index.html";

// Values and events handed between threads, waited for with a bound.
class Log {
 public:
  void add(std::string entry) {
    std::lock_guard lock(mutex_);
    entries_.push_back(std::move(entry));
    changed_.notify_all();
  }
  std::vector<std::string> entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
  }
  bool contains(const std::string& entry) const {
    std::lock_guard lock(mutex_);
    for (const auto& e : entries_) {
      if (e == entry) return true;
    }
    return false;
  }
  bool wait_for(const std::string& entry, std::chrono::milliseconds limit = wait_limit) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] {
      for (const auto& e : entries_) {
        if (e == entry) return true;
      }
      return false;
    });
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::string> entries_;
};

template <class T>
class Slot {
 public:
  void set(T value) {
    std::lock_guard lock(mutex_);
    value_.emplace(std::move(value));
    ready_.notify_all();
  }
  std::optional<T> wait(std::chrono::milliseconds limit = wait_limit) {
    std::unique_lock lock(mutex_);
    ready_.wait_for(lock, limit, [&] { return value_.has_value(); });
    return value_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::optional<T> value_;
};

inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = wait_limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// From the driver thread: runs `work` on the main thread and waits for it.
inline bool run_on_main(AppHandle& app, std::function<void()> work) {
  auto done = std::make_shared<Slot<bool>>();
  if (!app.post_to_main([work = std::move(work), done] {
        work();
        done->set(true);
      })) {
    return false;
  }
  return done->wait().has_value();
}

// From the driver thread: the evaluation's answer, and whether its callback ran on the main thread.
struct Answer {
  Result<std::string> json;
  bool on_main_thread;
};
inline std::optional<Answer> evaluate(AppHandle& app, Window& window, const std::string& script) {
  auto slot = std::make_shared<Slot<Answer>>();
  auto queued = window.eval_with_result(script, [slot, &app](Result<std::string> json) {
    slot->set(Answer{std::move(json), app.is_main_thread()});
  });
  if (!queued) return Answer{queued.error(), false};
  return slot->wait();
}

// The JSON value a script evaluates to; null when it failed.
inline nlohmann::json evaluate_json(AppHandle& app, Window& window, const std::string& script) {
  auto answer = evaluate(app, window, script);
  if (!answer || !answer->json) return nullptr;
  return nlohmann::json::parse(answer->json.value());
}

// Waits until the window shows `url`, fully loaded.
inline bool wait_loaded(AppHandle& app, Window& window, const std::string& url = index_url) {
  return eventually([&] { return window.url() == url; }) &&
         eventually([&] { return evaluate_json(app, window, "document.readyState") == "complete"; });
}


// Starts `call`, a script giving a promise, in the page; page_call_outcome reads how it ended.
inline bool start_page_call(AppHandle& app, Window& window, const std::string& name, const std::string& call) {
  const std::string script = "(() => { const name = " + nlohmann::json(name).dump() +
                             "; const settled = (window.__settled ||= {}); let promise;"
                             " try { promise = " + call + "; } catch (e) { settled[name] = {threw: String(e)}; return true; }"
                             " if (!(promise instanceof Promise)) { settled[name] = {notAPromise: true}; return true; }"
                             " promise.then((value) => { settled[name] = {value: value === undefined ? '<undefined>' : value}; },"
                             " (error) => { settled[name] = typeof error === 'string' ? {error}"
                             " : {notAString: String(error)}; });"
                             " return true; })()";
  return evaluate_json(app, window, script) == true;
}

// {"value": ...} or {"error": text} (the promise rejects with the text); null when it never settled.
inline nlohmann::json page_call_outcome(AppHandle& app, Window& window, const std::string& name,
                                 std::chrono::milliseconds limit = wait_limit) {
  nlohmann::json outcome;
  (void)eventually([&] {
    outcome = evaluate_json(app, window, "(window.__settled || {})[" + nlohmann::json(name).dump() + "] || null");
    return !outcome.is_null();
  }, limit);
  return outcome;
}

// How late closures posted to the main loop run, watched from another thread
// while something else goes on; the longest wait is what a window manager's
// ping would have waited.
class LoopWatch {
 public:
  explicit LoopWatch(AppHandle& app) : state_(std::make_shared<State>()) {
    thread_ = std::thread([&app, state = state_] {
      while (!state->stop) {
        const auto posted = std::chrono::steady_clock::now();
        if (!app.post_to_main([state] { state->answered = true; })) {
          return;
        }
        // The next ping goes once this one is answered (or is found late by the bound).
        const auto deadline = posted + 30s;
        while (!state->answered && !state->stop && std::chrono::steady_clock::now() < deadline) {
          std::this_thread::sleep_for(2ms);
        }
        const auto late = std::chrono::steady_clock::now() - posted;
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(late).count();
        if (ms > state->longest_ms) state->longest_ms = ms;
        state->answered = false;
        std::this_thread::sleep_for(10ms);
      }
    });
  }
  ~LoopWatch() { (void)stop(); }
  // The longest time a posted closure waited, in milliseconds.
  long stop() {
    state_->stop = true;
    if (thread_.joinable()) thread_.join();
    return state_->longest_ms;
  }

 private:
  struct State {
    std::atomic<bool> stop{false};
    std::atomic<bool> answered{false};
    std::atomic<long> longest_ms{0};
  };
  std::shared_ptr<State> state_;
  std::thread thread_;
};

// Where a frame reports what it can see of the bridge: by message to the top frame.
inline const std::string frame_report_script =
    "parent.postMessage({invoke: typeof window.__quillmarInvoke, handler: typeof (window.webkit &&"
    " window.webkit.messageHandlers && window.webkit.messageHandlers.quillmarBridge), origin: self.origin,"
    " name: FRAME}, '*');";

struct Page {
  std::string body;
  std::string content_type;
  std::string csp;
};
inline Page html(std::string body) { return Page{std::move(body), "text/html", ""}; }

class GtkBackend : public ::testing::Test {
 protected:
  void SetUp() override { alarm(100); }  // a hung run is killed, not waited for
  void TearDown() override {
    if (driver_.joinable()) driver_.join();
    alarm(0);
  }

  Context context() {
    Context context;
    context.identifier = "com.quillmar.gtktest";
    context.default_icon = Icon{2, 2, std::vector<std::uint8_t>(16, 0xff)};
    context.access = access_;
    auto pages = pages_;
    auto requests = requests_;
    context.assets = [pages, requests](const std::string& path) -> std::optional<AssetResponse> {
      requests->add(path);
      auto it = pages.find(path);
      if (it == pages.end()) return std::nullopt;
      return AssetResponse{it->second.body, it->second.content_type, it->second.csp};
    };
    return context;
  }

  WindowConfig main_window() {
    WindowConfig config;
    config.label = "main";
    config.url = WebviewUrl::local("index.html");
    config.title = "Quillmar test";
    config.page_load_listeners = {[loads = loads_](Window&, PageLoadEvent event, const std::string& url) {
      const char* what = event == PageLoadEvent::Started     ? "started "
                         : event == PageLoadEvent::Committed ? "committed "
                                                             : "finished ";
      loads->add(what + url);
    }};
    return config;
  }

  // Builds the application with `setup`, runs it and returns the exit code.
  int run(SetupHandler setup) {
    ++runs_in_process;
    auto platform = make_gtk_platform(os::make_posix_os());
    AppBuilder builder(*platform);
    builder.setup(std::move(setup));
    if (invoke_handler_) builder.invoke_handler(invoke_handler_);
    if (configure_builder_) configure_builder_(builder);
    auto built = builder.build(context());
    if (!built) {
      ADD_FAILURE() << built.error().message;
      return -1;
    }
    auto& application = *built.value();
    handle_ = application.handle().shared_from_this();
    const int code = application.run([this](AppHandle&, const RunEvent& event) { record(event); });
    after_run_posted_ = handle_->post_to_main([this] { ran_after_exit_ = true; });
    if (driver_.joinable()) driver_.join();
    return code;
  }

  // Starts the scenario on its own thread; it ends the run with `code` however it ends.
  void drive(std::function<void(AppHandle&)> scenario, std::optional<int> code = 7) {
    AppHandle& app = *handle_;
    driver_ = std::thread([&app, scenario = std::move(scenario), code] {
      struct ExitAtEnd {
        AppHandle& app;
        std::optional<int> code;
        ~ExitAtEnd() {
          if (code) app.request_exit(*code);
        }
      } exit_at_end{app, code};
      scenario(app);
    });
  }

  std::size_t finished_loads() const {
    std::size_t n = 0;
    for (const auto& entry : loads_->entries()) n += entry.rfind("finished ", 0) == 0;
    return n;
  }

  // Commands the page may call from window main on local pages, and a handler for them.
  void use_test_commands() {
    for (const char* command : {"echo", "fail", "unhandled", "late", "hold", "bad_utf8", "length"}) {
      access_.allowed[command] = {{"main", AccessEntry::Kind::Local, ""}};
    }
    invoke_handler_ = [invoked = invoked_, held = held_](AppHandle& app, Invocation& call) {
      if (call.command == "length") {  // for big arguments: neither logged nor sent back
        const std::string* text = json::get_string(call.args, "s");
        call.reply(nlohmann::json(text ? text->size() : 0));
        return true;
      }
      invoked->add(call.command + " " + json::write(call.args).value() + " from " + call.window->label() + " at " +
                   call.caller_url);
      if (call.command == "echo") {
        call.reply(call.args);
      } else if (call.command == "fail") {
        const std::string* why = json::get_string(call.args, "why");
        call.reply(make_error("it failed: " + (why ? *why : std::string())));
      } else if (call.command == "late") {
        app.runtime().spawn([reply = std::make_shared<Reply>(std::move(call.reply))] {
          std::this_thread::sleep_for(50ms);
          (*reply)(nlohmann::json("late answer"));
        });
      } else if (call.command == "hold") {
        held->push_back(std::move(call.reply));  // main thread
      } else if (call.command == "bad_utf8") {
        call.reply(nlohmann::json(std::string("\xff")));
      } else {
        return false;
      }
      return true;
    };
  }

  void record(const RunEvent& event) {
    static const std::map<RunEvent::Kind, std::string> names = {
        {RunEvent::Kind::Ready, "Ready"},
        {RunEvent::Kind::ExitRequested, "ExitRequested"},
        {RunEvent::Kind::Exit, "Exit"},
        {RunEvent::Kind::WindowCloseRequested, "WindowCloseRequested"},
        {RunEvent::Kind::WindowDestroyed, "WindowDestroyed"},
    };
    std::string text = names.at(event.kind);
    if (event.exit_code) text += ":" + std::to_string(*event.exit_code);
    if (!event.window_label.empty()) text += ":" + event.window_label;
    events_.push_back(text);
  }

  // GTK reads its environment once per process.
  static inline int runs_in_process = 0;

  std::map<std::string, Page> pages_ = {{"/index.html", html("<!doctype html><title>index</title><p>index</p>")}};
  std::shared_ptr<Log> requests_ = std::make_shared<Log>();
  std::shared_ptr<Log> loads_ = std::make_shared<Log>();
  AccessTable access_;
  InvokeHandler invoke_handler_;
  std::function<void(AppBuilder&)> configure_builder_;  // services beyond the harness's own
  std::shared_ptr<Log> invoked_ = std::make_shared<Log>();
  // Replies of "hold" calls; main thread only.
  std::shared_ptr<std::vector<Reply>> held_ = std::make_shared<std::vector<Reply>>();
  std::shared_ptr<AppHandle> handle_;
  std::thread driver_;
  std::vector<std::string> events_;  // main thread while running
  bool after_run_posted_ = true;
  bool ran_after_exit_ = false;
};

}  // namespace qm::fw::gtk_test
