// The GTK backend driven through the framework interface, under a real X server
// with a real web engine. A driver thread walks each scenario while the main
// thread runs the loop; every wait is bounded, and a watchdog ends a hung run.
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

namespace qm::fw {
namespace {

using namespace std::chrono_literals;

// Runs the real GTK platform in-process and checks what a window, its page and the command bridge
// do. A test fills the fixture's pages, access table and handler first, because run() copies them
// when it builds the application. The setup handler then creates a window and calls drive(), whose
// thread talks to the page through evaluate() and start_page_call() while run() blocks in the
// loop. The end of the scenario requests exit with a code, 7 by default, and the test compares it
// with what run() returns. Callbacks and scenario share Log and Slot objects, which lock; events_
// has no lock and is read after run() has returned.
constexpr auto wait_limit = 20s;
const std::string index_url = "quillmar-asset://localhost/index.html";

// Values and events handed between threads, waited for with a bound.
class Log {
 public:
  // Notifies all waiters, since several threads may wait on the same log for different entries and
  // one wake-up could go to the wrong one.
  void add(std::string entry) {
    std::lock_guard lock(mutex_);
    entries_.push_back(std::move(entry));
    changed_.notify_all();
  }
  // Hands back a copy, so a caller can walk the entries without the lock while other threads keep
  // adding.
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
  // Searches the whole history, not just what arrives from now on, so an entry added before the
  // wait began counts at once. Entries must match in full, not by prefix. Returns false when the
  // limit runs out.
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
  // Mutable so that the const readers can lock and wait.
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::string> entries_;
};

// Hands one value from a callback to a waiting thread. A second set replaces the first, and wait
// copies the value out, so it can be asked again. Users hold it by shared_ptr: a callback that
// comes after the waiter has given up still writes into a live object.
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
    // The result of wait_for is not needed: after a timeout value_ is still empty, and the
    // returned nullopt says so.
    ready_.wait_for(lock, limit, [&] { return value_.has_value(); });
    return value_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::optional<T> value_;
};

// Polls on the calling thread, about every 10 ms, and tries the condition at least once even with
// a limit of zero. The clock is looked at only between attempts, so a condition that itself
// blocks, such as one calling evaluate(), can carry the total past the limit.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = wait_limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// From the driver thread: the evaluation's answer, and whether its callback ran on the main thread.
struct Answer {
  // An error here covers both a script that failed and a script that could not be queued.
  Result<std::string> json;
  bool on_main_thread;
};
// Blocks until the callback has run, so it must not be called on the main thread: that is where
// the callback is delivered, and the wait would hold it up until the limit. An empty optional
// means no answer came in time; a script's failure is an Answer holding an error.
std::optional<Answer> evaluate(AppHandle& app, Window& window, const std::string& script) {
  auto slot = std::make_shared<Slot<Answer>>();
  // The slot is captured by value to outlive a timed-out wait. The handle is captured by reference
  // and must stay alive until the callback has run or been dropped.
  auto queued = window.eval_with_result(script, [slot, &app](Result<std::string> json) {
    slot->set(Answer{std::move(json), app.is_main_thread()});
  });
  // A refusal to queue becomes an answer straight away, instead of a wait of 20 seconds for a
  // callback.
  if (!queued) return Answer{queued.error(), false};
  return slot->wait();
}

// The JSON value a script evaluates to; null when it failed.
nlohmann::json evaluate_json(AppHandle& app, Window& window, const std::string& script) {
  auto answer = evaluate(app, window, script);
  // A timeout, a failed script and a script that gives null all look the same here. Tests that
  // must tell them apart call evaluate() directly.
  if (!answer || !answer->json) return nullptr;
  return nlohmann::json::parse(answer->json.value());
}

// Waits until the window shows `url`, fully loaded.
bool wait_loaded(AppHandle& app, Window& window, const std::string& url = index_url) {
  // The URL is checked first because the page being left may also report "complete"; asking only
  // for readyState could pass before the navigation has taken effect. Both waits have their own
  // limit, so a failing call can take twice as long as one.
  return eventually([&] { return window.url() == url; }) &&
         eventually([&] { return evaluate_json(app, window, "document.readyState") == "complete"; });
}


// Starts `call`, a script giving a promise, in the page; page_call_outcome reads how it ended.
bool start_page_call(AppHandle& app, Window& window, const std::string& name, const std::string& call) {
  // An evaluation cannot return a promise, so the outcome is parked in window.__settled under
  // `name` and read by a later evaluation. The name is dumped as JSON to quote it correctly, while
  // `call` is pasted in unquoted and must be a single expression. A resolved undefined is stored
  // as '<undefined>', since JSON has no such value. A throw, a non-promise and a rejection with
  // something other than an Error get shapes of their own, so they cannot pass for a proper
  // outcome.
  const std::string script = "(() => { const name = " + nlohmann::json(name).dump() +
                             "; const settled = (window.__settled ||= {}); let promise;"
                             " try { promise = " + call + "; } catch (e) { settled[name] = {threw: String(e)}; return true; }"
                             " if (!(promise instanceof Promise)) { settled[name] = {notAPromise: true}; return true; }"
                             " promise.then((value) => { settled[name] = {value: value === undefined ? '<undefined>' : value}; },"
                             " (error) => { settled[name] = error instanceof Error ? {error: error.message}"
                             " : {notAnError: String(error)}; });"
                             " return true; })()";
  // True says only that the call was started, even if it threw. The comparison is with the JSON
  // value true, so a failed evaluation, which gives null, comes out false.
  return evaluate_json(app, window, script) == true;
}

// {"value": ...} or {"error": message}; null when it never settled.
nlohmann::json page_call_outcome(AppHandle& app, Window& window, const std::string& name,
                                 std::chrono::milliseconds limit = wait_limit) {
  nlohmann::json outcome;
  (void)eventually([&] {
    // A call that has not settled has no entry, and "|| null" turns that undefined into null,
    // which keeps the polling going. Recorded outcomes are objects, so null cannot be mistaken for
    // one. The record belongs to the document: after a navigation the new page starts with none.
    outcome = evaluate_json(app, window, "(window.__settled || {})[" + nlohmann::json(name).dump() + "] || null");
    return !outcome.is_null();
  }, limit);
  return outcome;
}

// Where a frame reports what it can see of the bridge: by message to the top frame.
const std::string frame_report_script =
    "parent.postMessage({invoke: typeof window.__quillmarInvoke, handler: typeof (window.webkit &&"
    " window.webkit.messageHandlers && window.webkit.messageHandlers.quillmarBridge), origin: self.origin,"
    " name: FRAME}, '*');";

// One asset as the fixture serves it; its key in pages_ is the URL path with the leading slash.
struct Page {
  std::string body;
  std::string content_type;
  std::string csp;
};
Page html(std::string body) { return Page{std::move(body), "text/html", ""}; }

// The logs are held by shared_ptr and captured by value in the callbacks, so those callbacks need
// no pointer to the fixture. Plain members such as events_ are reached through `this` and depend
// on run() joining the driver before the test body goes on.
class GtkBackend : public ::testing::Test {
 protected:
  void SetUp() override { alarm(100); }  // a hung run is killed, not waited for
  void TearDown() override {
    // run() has normally joined the driver already. This covers an early way out, because
    // destroying a joinable std::thread terminates the process. The alarm is cancelled only
    // afterwards, so a driver that hangs here is still under the watchdog.
    if (driver_.joinable()) driver_.join();
    alarm(0);
  }

  // The pages and the access table are copied at this point, so changes a test makes to them after
  // run() has started do not reach the application. The request log is shared and can be read at
  // any time.
  Context context() {
    Context context;
    context.product_name = "Quillmar";
    context.identifier = "com.quillmar.gtktest";
    // Sixteen bytes are 2 x 2 pixels of four bytes each.
    context.default_icon = Icon{2, 2, std::vector<std::uint8_t>(16, 0xff)};
    context.access = access_;
    auto pages = pages_;
    auto requests = requests_;
    context.assets = [pages, requests](const std::string& path) -> std::optional<AssetResponse> {
      // Logged before the lookup, so a request for an asset that does not exist is recorded as
      // well; the policy test relies on this for /missing.js.
      requests->add(path);
      auto it = pages.find(path);
      if (it == pages.end()) return std::nullopt;
      return AssetResponse{it->second.body, it->second.content_type, it->second.csp};
    };
    return context;
  }

  // The label "main" is also the one use_test_commands() grants access to and the one the expected
  // event lists contain, so the three must change together.
  WindowConfig main_window() {
    WindowConfig config;
    config.label = "main";
    config.url = WebviewUrl::local("index.html");
    config.title = "Quillmar test";
    config.on_page_load = [loads = loads_](Window&, PageLoadEvent event, const std::string& url) {
      const char* what = event == PageLoadEvent::Started     ? "started "
                         : event == PageLoadEvent::Committed ? "committed "
                                                             : "finished ";
      loads->add(what + url);
    };
    return config;
  }

  // Builds the application with `setup`, runs it and returns the exit code.
  int run(SetupHandler setup) {
    // Counted before GTK is touched, so that the scale test can tell whether an earlier run has
    // already fixed the environment for this process.
    ++runs_in_process;
    auto platform = make_gtk_platform(os::make_posix_os());
    AppBuilder builder(*platform);
    builder.setup(std::move(setup));
    if (invoke_handler_) builder.invoke_handler(invoke_handler_);
    auto built = builder.build(context());
    if (!built) {
      // A failed build is reported here, and -1 matches none of the exit codes the tests expect.
      ADD_FAILURE() << built.error().message;
      return -1;
    }
    auto& application = *built.value();
    // Set before application.run(), because the setup handler calls drive(), which dereferences
    // it. Sharing ownership also keeps the handle usable after the run, when a test may still ask
    // it for its windows.
    handle_ = application.handle().shared_from_this();
    const int code = application.run([this](AppHandle&, const RunEvent& event) { record(event); });
    // Posted once the loop has ended. The post is expected to be refused and its task not to run;
    // the two flags record what happened.
    after_run_posted_ = handle_->post_to_main([this] { ran_after_exit_ = true; });
    // Joined before returning, so the driver has stopped using the fixture and the test's captured
    // locals when the test body looks at the results.
    if (driver_.joinable()) driver_.join();
    return code;
  }

  // Starts the scenario on its own thread; it ends the run with `code` however it ends.
  void drive(std::function<void(AppHandle&)> scenario, std::optional<int> code = 7) {
    // Needs handle_, so it is called from the setup handler. Call it once per run: assigning to a
    // std::thread that is still joinable terminates the process.
    AppHandle& app = *handle_;
    driver_ = std::thread([&app, scenario = std::move(scenario), code] {
      // A failed ASSERT merely returns from the scenario, so the exit request sits in a destructor
      // and is made on that path too. Without it the loop would go on until the watchdog fires.
      // With nullopt the scenario has to bring the run to an end by other means.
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
    // rfind with position 0 tests for a prefix, and the resulting bool adds 0 or 1. Loads that
    // were refused or failed are counted too, as they also report that they finished.
    for (const auto& entry : loads_->entries()) n += entry.rfind("finished ", 0) == 0;
    return n;
  }

  // Commands the page may call from window main on local pages, and a handler for them.
  void use_test_commands() {
    // Call this before run(), which takes copies of the table and the handler. "refused" is left
    // out on purpose so that the gate turns it down, whereas "unhandled" passes the gate and is
    // then declined by the handler.
    for (const char* command : {"echo", "fail", "unhandled", "late", "hold", "bad_utf8"}) {
      access_.allowed[command] = {{"main", AccessEntry::Kind::Local, ""}};
    }
    invoke_handler_ = [invoked = invoked_, held = held_](AppHandle& app, Invocation& call) {
      invoked->add(call.command + " " + json::write(call.args).value() + " from " + call.window->label() + " at " +
                   call.caller_url);
      if (call.command == "echo") {
        call.reply(call.args);
      } else if (call.command == "fail") {
        // A missing "why" gives a null pointer and is treated as empty text.
        const std::string* why = json::get_string(call.args, "why");
        call.reply(make_error("it failed: " + (why ? *why : std::string())));
      } else if (call.command == "late") {
        // Replies from a worker thread after the handler has returned, which is why the reply is
        // copied into the task instead of being reached through `call`.
        app.runtime().spawn_blocking([reply = call.reply] {
          std::this_thread::sleep_for(50ms);
          reply(nlohmann::json("late answer"));
        });
      } else if (call.command == "hold") {
        // Kept unanswered until a test chooses to reply, which lets a navigation happen in
        // between.
        held->push_back(call.reply);  // main thread
      } else if (call.command == "bad_utf8") {
        // The byte 0xff cannot occur in UTF-8, so this value cannot be written as JSON. It
        // exercises the error the page gets when an answer cannot be sent.
        call.reply(nlohmann::json(std::string("\xff")));
      } else {
        // False means the command is not known here; the page then sees "Command unhandled not
        // found."
        return false;
      }
      return true;
    };
  }

  // Flattens an event to text with the optional parts joined by colons, such as "ExitRequested:7"
  // or "WindowDestroyed:main". An exit code of 0 is still shown, because the test is whether a
  // code is present. A kind absent from the table makes at() throw, so a new kind needs an entry
  // here.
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
  std::shared_ptr<Log> invoked_ = std::make_shared<Log>();
  // Replies of "hold" calls; main thread only.
  std::shared_ptr<std::vector<std::function<void(Result<nlohmann::json>)>>> held_ =
      std::make_shared<std::vector<std::function<void(Result<nlohmann::json>)>>>();
  std::shared_ptr<AppHandle> handle_;
  std::thread driver_;
  std::vector<std::string> events_;  // main thread while running
  // Starts as true, the value that would fail the test, so the check passes only if run() really
  // got a refusal.
  bool after_run_posted_ = true;
  bool ran_after_exit_ = false;
};

// Shows three orders of events in one page: both initialization scripts run, in their given order,
// before the page's first script; the response's policy then applies to the page's own scripts;
// and fetches go through the same asset callback as the page.
TEST_F(GtkBackend, ServesLocalPagesWithTheirPolicyAfterTheInitializationScripts) {
  pages_["/index.html"] = {
      "<!doctype html><html><head>"
      "<script>window.inlineRan = true;</script>"
      "<script src=\"/app.js\"></script>"
      "</head><body>index</body></html>",
      "text/html", "default-src 'self'"};
  // Runs as an external script, which 'self' permits, and copies initOrder as it stands at that
  // moment. A value of "ab" therefore proves that both initialization scripts had already run.
  pages_["/app.js"] = {
      "window.sawAtStart = window.initOrder || null; window.externalRan = true;"
      "fetch('/missing.js').catch(() => { window.missingFailed = true; });"
      "fetch('/data.json').then(r => r.json()).then(d => { window.fetched = d; });",
      "text/javascript", ""};
  pages_["/data.json"] = {R"({"from":"data"})", "application/json", ""};
  const int code = run([this](AppHandle& app) -> Result<void> {
    auto config = main_window();
    config.initialization_scripts = {"window.initOrder = 'a';", "window.initOrder += 'b';"};
    auto window = app.create_window(std::move(config));
    if (!window) return window.error();
    drive([window = window.value()](AppHandle& app) {
      ASSERT_TRUE(wait_loaded(app, *window));
      const auto seen = evaluate_json(app, *window,
                                      "({order: window.sawAtStart, inline: window.inlineRan === true,"
                                      " external: window.externalRan === true,"
                                      " origin: location.origin, secure: window.isSecureContext})");
      EXPECT_EQ(seen, nlohmann::json({{"order", "ab"},
                                      {"inline", false},  // the response's policy blocks inline script
                                      {"external", true},
                                      {"origin", "quillmar-asset://localhost"},
                                      {"secure", true}}));
      // Its own assets are same-origin to it; a missing one is an error.
      EXPECT_TRUE(eventually([&] {
        // The two fetches finish in no fixed order, so both results are polled for together.
        return evaluate_json(app, *window, "[window.fetched || null, window.missingFailed === true]") ==
               nlohmann::json::parse(R"([{"from":"data"},true])");
      }));
    });
    return {};
  });
  EXPECT_EQ(code, 7);
  EXPECT_TRUE(requests_->contains("/missing.js"));
  EXPECT_TRUE(loads_->contains("started " + index_url));
  EXPECT_TRUE(loads_->contains("finished " + index_url));
}

TEST_F(GtkBackend, EvaluationsAnswerWithJsonOnTheMainThread) {
  const int code = run([this](AppHandle& app) -> Result<void> {
    auto window = app.create_window(main_window());
    if (!window) return window.error();
    drive([window = window.value()](AppHandle& app) {
      ASSERT_TRUE(wait_loaded(app, *window));
      struct Case {
        std::string script;
        std::optional<std::string> json;  // nullopt: an error
      };
      // Covers the edges of what an evaluation can return: undefined becomes null, while a thrown
      // error, a DOM node and a promise are errors. The promise case is the reason
      // start_page_call() exists.
      const std::vector<Case> cases = {
          {"1+1", "2"},
          {"undefined", "null"},
          {"null", "null"},
          {"({a: [1, 'x'], b: {c: true}})", R"({"a":[1,"x"],"b":{"c":true}})"},
          {"throw new Error('boom')", std::nullopt},
          {"document.body", std::nullopt},
          {"Promise.resolve(1)", std::nullopt},
      };
      for (const auto& c : cases) {
        auto answer = evaluate(app, *window, c.script);
        ASSERT_TRUE(answer) << c.script << ": no answer";
        EXPECT_TRUE(answer->on_main_thread) << c.script;
        if (c.json) {
          ASSERT_TRUE(answer->json) << c.script << ": " << answer->json.error().message;
          // Key order is not kept once the first script message has reached the UI process.
          auto read = json::read(answer->json.value());
          ASSERT_TRUE(read) << c.script << " gave " << answer->json.value();
          EXPECT_TRUE(json::exact_equal(read.value(), json::read(*c.json).value()))
              << c.script << " gave " << answer->json.value();
        } else {
          EXPECT_FALSE(answer->json) << c.script << " gave " << answer->json.value();
        }
      }

      // Issued on the main thread: answered later, in order.
      auto order = std::make_shared<Log>();
      // Counts callbacks that ran inside eval_with_result itself. Such a callback would find
      // `returned` still false, since the flag is set just after the call comes back.
      auto inline_calls = std::make_shared<std::atomic<int>>(0);
      ASSERT_TRUE(app.post_to_main([window, order, inline_calls] {
        for (const char* script : {"'one'", "'two'", "'three'"}) {
          auto returned = std::make_shared<bool>(false);
          (void)window->eval_with_result(script, [order, inline_calls, returned](Result<std::string> json) {
            if (!*returned) ++*inline_calls;
            order->add(json ? json.value() : json.error().message);
          });
          *returned = true;
        }
      }));
      // The answers are JSON text, so the string three arrives with its quotes.
      ASSERT_TRUE(order->wait_for("\"three\""));
      EXPECT_EQ(order->entries(), (std::vector<std::string>{"\"one\"", "\"two\"", "\"three\""}));
      EXPECT_EQ(*inline_calls, 0);
    });
    return {};
  });
  EXPECT_EQ(code, 7);
}

// The order on this path differs from a requested exit: the window is destroyed first, and its
// being the last one then causes ExitRequested with code 0.
TEST_F(GtkBackend, ClosingTheLastWindowDropsPendingEvaluationsAndExits) {
  auto called = std::make_shared<std::atomic<bool>>(false);
  // Watches the callback's captured state without owning it. Once the posted task has ended, the
  // callback holds the remaining reference, so an expired pointer proves that the pending callback
  // was destroyed and not just left uncalled.
  std::weak_ptr<int> callback_state;
  const int code = run([&, this](AppHandle& app) -> Result<void> {
    auto window = app.create_window(main_window());
    if (!window) return window.error();
    drive(
        [&, window = window.value()](AppHandle& app) {
          ASSERT_TRUE(wait_loaded(app, *window));
          // Both calls are made in one main-thread task, so no answer can be delivered between
          // them. The script also spins for 300 ms, which keeps the evaluation pending while the
          // window closes.
          ASSERT_TRUE(app.post_to_main([&, window] {
            auto state = std::make_shared<int>(0);
            callback_state = state;
            (void)window->eval_with_result("(() => { const end = Date.now() + 300; while (Date.now() < end); return 1; })()",
                                           [state, called](Result<std::string>) { *called = true; });
            (void)window->close();
          }));
        },
        99);  // not expected: closing the last window exits with 0 first
    return {};
  });
  EXPECT_EQ(code, 0);
  EXPECT_FALSE(*called);
  EXPECT_TRUE(callback_state.expired());
  EXPECT_EQ(events_, (std::vector<std::string>{"Ready", "WindowCloseRequested:main", "WindowDestroyed:main",
                                               "ExitRequested:0", "Exit:0"}));
}

// Values are read straight after each setter, before GTK has necessarily carried the change out,
// and some again later to see that the real window agrees. The window has no explicit size, so the
// numbers start from the default 800 x 600.
TEST_F(GtkBackend, SettersShowAtOnceInTheSnapshot) {
  const int code = run([this](AppHandle& app) -> Result<void> {
    auto config = main_window();
    config.center = true;
    // Options that change how the window is made; the getters below must not care.
    config.transparent = true;
    config.skip_taskbar = true;
    config.visible_on_all_workspaces = true;
    config.focused = false;
    config.min_inner_size = LogicalSize{200, 100};
    auto created = app.create_window(std::move(config));
    if (!created) return created.error();
    auto window = created.value();
    // Centred in the work area of the 1920x1080 screen before it is even mapped.
    EXPECT_EQ(window->outer_position().value(), (PhysicalPosition{560, 240}));
    // Centring leaves half of the spare space on each side: (1920 - 800) / 2 = 560 and (1080 -
    // 600) / 2 = 240, as checked above.
    EXPECT_EQ(window->inner_size().value(), (PhysicalSize{800, 600}));

    drive([window](AppHandle& app) {
      ASSERT_TRUE(wait_loaded(app, *window));
      auto primary = app.primary_monitor();
      ASSERT_TRUE(primary);
      EXPECT_EQ(primary->bounds, (PhysicalRect{{0, 0}, {1920, 1080}}));
      EXPECT_EQ(primary->scale_factor, 1.0);
      EXPECT_EQ(app.monitor_from_point(100, 100), primary);
      // A point outside the screen gives no monitor; it is not moved to the nearest one.
      EXPECT_EQ(app.monitor_from_point(-5000, -5000), std::nullopt);
      EXPECT_EQ(app.available_monitors(), std::vector<Monitor>{*primary});
      EXPECT_EQ(window->current_monitor().value(), primary);
      EXPECT_EQ(window->scale_factor().value(), 1.0);
      // GDK on the main thread and a connection of its own elsewhere agree.
      auto pointer = app.cursor_position();
      ASSERT_TRUE(pointer) << pointer.error().message;
      // The driver asks for the pointer directly, then has the main thread ask too. The slot
      // carries that second answer back, and an empty one, after a timeout, would not compare
      // equal.
      auto on_main = std::make_shared<Slot<PhysicalPosition>>();
      ASSERT_TRUE(app.post_to_main([&app, on_main] { on_main->set(app.cursor_position().value()); }));
      EXPECT_EQ(on_main->wait(), pointer.value());

      ASSERT_TRUE(window->set_size(LogicalSize{640, 480}));
      EXPECT_EQ(window->inner_size().value(), (PhysicalSize{640, 480}));
      // The page sees the new size once GTK has carried it out.
      EXPECT_TRUE(eventually([&] { return evaluate_json(app, *window, "[innerWidth, innerHeight]") ==
                                          nlohmann::json({640, 480}); }));
      EXPECT_EQ(window->inner_size().value(), (PhysicalSize{640, 480}));

      ASSERT_TRUE(window->set_position(PhysicalPosition{100, 50}));
      EXPECT_EQ(window->outer_position().value(), (PhysicalPosition{100, 50}));

      ASSERT_TRUE(window->hide());
      EXPECT_FALSE(window->is_visible().value());
      ASSERT_TRUE(window->show());
      EXPECT_TRUE(window->is_visible().value());
      ASSERT_TRUE(window->set_always_on_top(true));
      EXPECT_TRUE(window->is_always_on_top().value());
      ASSERT_TRUE(window->set_decorations(false));
      EXPECT_FALSE(window->is_decorated().value());
      ASSERT_TRUE(window->center());
      // Uses the new size of 640 x 480, not the original: (1920 - 640) / 2 = 640 and (1080 - 480)
      // / 2 = 300.
      EXPECT_EQ(window->outer_position().value(), (PhysicalPosition{640, 300}));
      // Without a window manager nothing refuses the move: the report agrees once it comes.
      std::this_thread::sleep_for(1500ms);
      EXPECT_EQ(window->outer_position().value(), (PhysicalPosition{640, 300}));
      // Equal to the outer position, so no frame offset is reported; decorations were switched off
      // above.
      EXPECT_EQ(window->inner_position().value(), (PhysicalPosition{640, 300}));

      // A size below the minimum shows at once, then gives way to what GTK made of it.
      ASSERT_TRUE(window->set_min_size(LogicalSize{300, 200}));
      ASSERT_TRUE(window->set_size(PhysicalSize{100, 100}));
      EXPECT_EQ(window->inner_size().value(), (PhysicalSize{100, 100}));
      EXPECT_TRUE(eventually([&] { return window->inner_size().value() == PhysicalSize{300, 200}; }, 5s))
          << window->inner_size().value().width << "x" << window->inner_size().value().height;
    });
    return {};
  });
  EXPECT_EQ(code, 7);
}

// The scenario is empty, so the exit request is made from the driver thread as soon as it starts.
// Here ExitRequested comes before the window is destroyed, the reverse of closing the last window.
TEST_F(GtkBackend, ExitRequestedFromAnotherThreadEndsTheRunWithItsCode) {
  const int code = run([this](AppHandle& app) -> Result<void> {
    auto window = app.create_window(main_window());
    if (!window) return window.error();
    drive([](AppHandle&) {}, 7);
    return {};
  });
  EXPECT_EQ(code, 7);
  EXPECT_EQ(events_, (std::vector<std::string>{"Ready", "ExitRequested:7", "WindowDestroyed:main", "Exit:7"}));
  EXPECT_FALSE(after_run_posted_);
  EXPECT_FALSE(ran_after_exit_);
}

TEST_F(GtkBackend, TerminationSignalEndsTheRunInOrder) {
  const int code = run([this](AppHandle& app) -> Result<void> {
    auto window = app.create_window(main_window());
    if (!window) return window.error();
    // No exit code is passed, because a request from the driver could otherwise be what ended the
    // run and hide a signal that was ignored.
    drive(
        [](AppHandle& app) {
          // In a threaded program raise() signals the calling thread, so SIGTERM arrives on the
          // driver and not on the thread running the loop.
          std::raise(SIGTERM);
          // Posting is refused once the loop has ended, so this waits for the shutdown to get that
          // far.
          EXPECT_TRUE(eventually([&] { return !app.post_to_main([] {}); }));
        },
        std::nullopt);
    return {};
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(events_, (std::vector<std::string>{"Ready", "ExitRequested:0", "WindowDestroyed:main", "Exit:0"}));
}

// A window is created before setup fails, so the last check also shows that it does not survive
// the failure.
TEST_F(GtkBackend, FailedSetupEndsTheRunWithCodeOne) {
  testing::internal::CaptureStderr();
  const int code = run([this](AppHandle& app) -> Result<void> {
    (void)app.create_window(main_window());
    return make_error("no configuration");
  });
  const std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, 1);
  EXPECT_NE(errors.find("Failed to setup app: no configuration"), std::string::npos) << errors;
  EXPECT_TRUE(handle_->windows().empty());
}

TEST_F(GtkBackend, NavigationHookSeesTopLevelNavigationsOnly) {
  pages_["/index.html"] = html("<!doctype html><iframe src=\"/frame.html\"></iframe>");
  pages_["/frame.html"] = html("<!doctype html><script>parent.frameSawInit = typeof window.initOrder;</script>");
  pages_["/denied.html"] = html("<!doctype html>denied");
  pages_["/second.html"] = html("<!doctype html>second");
  auto hook = std::make_shared<Log>();
  const int code = run([&, this](AppHandle& app) -> Result<void> {
    auto config = main_window();
    config.initialization_scripts = {"window.initOrder = 'top';"};
    // Returning false refuses the navigation. The URL is logged first, so refused ones appear in
    // the list as well.
    config.on_navigation = [hook](const std::string& url) {
      hook->add(url);
      return url.find("denied") == std::string::npos;
    };
    auto window = app.create_window(std::move(config));
    if (!window) return window.error();
    drive([&, window = window.value()](AppHandle& app) {
      ASSERT_TRUE(wait_loaded(app, *window));
      // The frame loaded, without the top frame's initialization script and unseen by the hook.
      ASSERT_TRUE(eventually([&] { return evaluate_json(app, *window, "window.frameSawInit || null") == "undefined"; }));
      // The frame has loaded by now, so a hook call for /frame.html would already be in this list.
      EXPECT_EQ(hook->entries(), std::vector<std::string>{index_url});

      ASSERT_TRUE(window->navigate("quillmar-asset://localhost/denied.html"));
      ASSERT_TRUE(hook->wait_for("quillmar-asset://localhost/denied.html"));
      // That load is over before the next request, which is then refused before it starts.
      ASSERT_TRUE(eventually([&] { return finished_loads() == 2; }));
      // A private scheme never reaches the hook, and nothing loads.
      ASSERT_TRUE(window->navigate("quillmar-tarn://show"));
      std::this_thread::sleep_for(300ms);
      // The refused page and the private scheme have both been tried; the page itself and the
      // window's own record must still agree on the index page.
      EXPECT_EQ(evaluate_json(app, *window, "location.href"), index_url);
      EXPECT_EQ(window->url(), index_url);

      // Same-document changes are committed URLs too.
      EXPECT_EQ(evaluate_json(app, *window, "history.pushState({}, '', '/pushed'); 1"), 1);
      EXPECT_TRUE(eventually([&] { return window->url() == "quillmar-asset://localhost/pushed"; }));

      ASSERT_TRUE(window->navigate("quillmar-asset://localhost/second.html"));
      ASSERT_TRUE(wait_loaded(app, *window, "quillmar-asset://localhost/second.html"));
      EXPECT_EQ(window->url(), "quillmar-asset://localhost/second.html");
    });
    return {};
  });
  EXPECT_EQ(code, 7);
  // The complete list: the frame, the private scheme and the pushState change are absent, while
  // the refused page is present because the hook was asked about it.
  EXPECT_EQ(hook->entries(), (std::vector<std::string>{index_url, "quillmar-asset://localhost/denied.html",
                                                       "quillmar-asset://localhost/second.html"}));
}

// A fixed-size window must still follow set_size. The page's own innerWidth and innerHeight are
// checked, so the change has to reach the web view and not only the stored size.
TEST_F(GtkBackend, AWindowThatIsNotResizableTakesTheSizeItIsGiven) {
  const int code = run([this](AppHandle& app) -> Result<void> {
    auto config = main_window();
    config.resizable = false;
    config.inner_size = LogicalSize{500, 400};
    auto window = app.create_window(std::move(config));
    if (!window) return window.error();
    drive([window = window.value()](AppHandle& app) {
      ASSERT_TRUE(wait_loaded(app, *window));
      EXPECT_EQ(evaluate_json(app, *window, "[innerWidth, innerHeight]"), nlohmann::json({500, 400}));
      ASSERT_TRUE(window->set_size(LogicalSize{700, 300}));  // wider and lower
      EXPECT_TRUE(eventually([&] {
        return evaluate_json(app, *window, "[innerWidth, innerHeight]") == nlohmann::json({700, 300});
      }));
    });
    return {};
  });
  EXPECT_EQ(code, 7);
}

TEST_F(GtkBackend, AtScaleTwoEverythingIsInPhysicalPixels) {
  // The skip comes before setenv, so the variable is set only when no run in this process has
  // preceded it.
  if (runs_in_process > 0) GTEST_SKIP() << "needs a process of its own: GTK reads GDK_SCALE once";
  setenv("GDK_SCALE", "2", 1);
  const int code = run([this](AppHandle& app) -> Result<void> {
    auto config = main_window();
    config.inner_size = LogicalSize{400, 300};
    config.center = true;
    auto window = app.create_window(std::move(config));
    if (!window) return window.error();
    drive([window = window.value()](AppHandle& app) {
      ASSERT_TRUE(wait_loaded(app, *window));
      auto primary = app.primary_monitor();
      ASSERT_TRUE(primary);
      EXPECT_EQ(primary->scale_factor, 2.0);
      EXPECT_EQ(primary->bounds, (PhysicalRect{{0, 0}, {1920, 1080}}));
      EXPECT_EQ(window->scale_factor().value(), 2.0);
      // The logical 400 x 300 doubles to 800 x 600 physical pixels. The screen stays 1920 x 1080
      // physical, so centring gives the same 560 and 240 as at scale one.
      EXPECT_EQ(window->inner_size().value(), (PhysicalSize{800, 600}));
      EXPECT_EQ(window->outer_position().value(), (PhysicalPosition{560, 240}));

      // A physical size is taken as it is. The page counts in CSS pixels, so it sees half of it,
      // 500 x 350, with a devicePixelRatio of 2.
      ASSERT_TRUE(window->set_size(PhysicalSize{1000, 700}));
      EXPECT_EQ(window->inner_size().value(), (PhysicalSize{1000, 700}));
      EXPECT_TRUE(eventually([&] {
        return evaluate_json(app, *window, "[innerWidth, innerHeight, devicePixelRatio]") ==
               nlohmann::json({500, 350, 2});
      }));
      ASSERT_TRUE(window->set_position(LogicalPosition{10, 20.75}));
      // 10 x 2 is 20, and 20.75 x 2 is 41.5, which is rounded to 42 and not cut to 41.
      EXPECT_EQ(window->outer_position().value(), (PhysicalPosition{20, 42}));

      auto pointer = app.cursor_position();
      ASSERT_TRUE(pointer) << pointer.error().message;
      auto on_main = std::make_shared<Slot<PhysicalPosition>>();
      ASSERT_TRUE(app.post_to_main([&app, on_main] { on_main->set(app.cursor_position().value()); }));
      EXPECT_EQ(on_main->wait(), pointer.value());
    });
    return {};
  });
  EXPECT_EQ(code, 7);
}

TEST_F(GtkBackend, TopFrameCallsSettleWithTheAnswerOfTheGateOrTheHandler) {
  use_test_commands();
  const int code = run([this](AppHandle& app) -> Result<void> {
    auto config = main_window();
    // Called at document start, before the bridge's own end may have started.
    config.initialization_scripts = {"window.earlyCall = window.__quillmarInvoke('echo', {early: true});"};
    auto window = app.create_window(std::move(config));
    if (!window) return window.error();
    drive([this, window = window.value()](AppHandle& app) {
      ASSERT_TRUE(wait_loaded(app, *window));
      // These two build the shapes start_page_call() records, so a case can be compared with the
      // whole outcome, and a rejection cannot pass for a value.
      const auto value = [](nlohmann::json v) { return nlohmann::json{{"value", std::move(v)}}; };
      const auto error = [](const char* message) { return nlohmann::json{{"error", message}}; };
      struct Case {
        std::string call;
        nlohmann::json outcome;
      };
      // The cases stop at different stages: in the page before anything is sent (a name that is no
      // string, a cyclic object), at the bridge's parsing (a lone surrogate), at the access table,
      // in the handler, and when the answer is written. A distinct message tells the stages apart.
      const std::vector<Case> cases = {
          {"window.earlyCall", value({{"early", true}})},
          // As JSON text: the page's own value has "__proto__" as a key, which the
          // result of an evaluation cannot carry.
          {R"(__quillmarInvoke('echo', {text: 'it\'s "q" \\ </script> \u2028 é 😀', list: [1, 2.5, null, true],
              proto: JSON.parse('{"__proto__": {"polluted": true}}')}).then(JSON.stringify))",
           value(R"({"list":[1,2.5,null,true],"proto":{"__proto__":{"polluted":true}},"text":"it's \"q\" \\ </script> )"
                 "\u2028 é 😀\"}")},
          {"__quillmarInvoke('echo')", value(nlohmann::json::object())},
          {"Promise.all([1, 2, 3, 4, 5, 6].map((i) => __quillmarInvoke('echo', {i})))",
           value(nlohmann::json::parse(R"([{"i":1},{"i":2},{"i":3},{"i":4},{"i":5},{"i":6}])"))},
          {"__quillmarInvoke('late')", value("late answer")},
          {"__quillmarInvoke('fail', {why: 'disk full'})", error("it failed: disk full")},
          {"__quillmarInvoke('refused')", error("Command refused not allowed for this window and page.")},
          {"__quillmarInvoke('unhandled')", error("Command unhandled not found.")},
          {"__quillmarInvoke('bad_utf8')", error("The command's answer cannot be sent to the page.")},
          {"__quillmarInvoke(42)", error("The command name must be a string.")},
          {"(() => { const a = {}; a.a = a; return __quillmarInvoke('echo', a); })()",
           error("The arguments cannot be sent as JSON.")},
          {"__quillmarInvoke('echo\\uD800')", error("The command bridge refused a malformed call.")},
          {"__quillmarInvoke('echo', {text: '\\uD800'})", error("The command arguments are not valid JSON.")},
      };
      // Everything is started before anything is read, so the calls overlap and a reply matched to
      // the wrong call would show up as a wrong outcome.
      for (std::size_t i = 0; i < cases.size(); ++i) {
        ASSERT_TRUE(start_page_call(app, *window, std::to_string(i), cases[i].call)) << cases[i].call;
      }
      for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(page_call_outcome(app, *window, std::to_string(i)), cases[i].outcome) << cases[i].call;
      }

      // The handler got the arguments type-exact, with the window and its committed URL.
      const std::string from = " from main at " + index_url;
      const auto invoked = invoked_->entries();
      ASSERT_FALSE(invoked.empty());
      EXPECT_EQ(invoked.front(), R"(echo {"early":true})" + from);
      EXPECT_TRUE(invoked_->contains(
          R"(echo {"list":[1,2.5,null,true],"proto":{"__proto__":{"polluted":true}},"text":"it's \"q\" \\ </script> )"
          "\u2028 é 😀\"}" + from));
      // Five of the thirteen cases stop before the handler. Of the eight left, seven make one call
      // and Promise.all makes six, which gives 13.
      EXPECT_EQ(invoked.size(), 13u) << "early, text, empty, 6 in parallel, late, fail, unhandled, bad_utf8";
      for (const auto& entry : invoked) EXPECT_NE(entry.rfind("refused", 0), 0u) << "the gate refuses first";

      // The page can neither replace the function nor reach the handler, and
      // what it does to the globals later does not reach the bridge.
      EXPECT_EQ(evaluate_json(app, *window,
                              "(() => { const before = window.__quillmarInvoke;"
                              " window.__quillmarInvoke = () => 'swapped'; delete window.__quillmarInvoke;"
                              " let redefined = true;"
                              " try { Object.defineProperty(window, '__quillmarInvoke', {value: 1}); }"
                              " catch (e) { redefined = false; }"
                              " const d = Object.getOwnPropertyDescriptor(window, '__quillmarInvoke');"
                              " return {same: window.__quillmarInvoke === before, redefined, writable: d.writable,"
                              " configurable: d.configurable, polluted: ({}).polluted !== undefined,"
                              " handler: typeof (window.webkit && window.webkit.messageHandlers &&"
                              " window.webkit.messageHandlers.quillmarBridge)}; })()"),
                nlohmann::json({{"same", true},
                                {"redefined", false},
                                {"writable", false},
                                {"configurable", false},
                                {"polluted", false},
                                {"handler", "undefined"}}));
      // Kept for last, because the replaced JSON, dispatchEvent and CustomEvent stay broken for
      // the rest of this document. The commas make it one expression whose value is the promise of
      // the final call, as start_page_call() needs.
      ASSERT_TRUE(start_page_call(app, *window, "after-swap",
                                  "(JSON.parse = JSON.stringify = () => 'garbage',"
                                  " EventTarget.prototype.dispatchEvent = () => true,"
                                  " window.CustomEvent = function () {},"
                                  " __quillmarInvoke('echo', {after: 'swap'}))"));
      EXPECT_EQ(page_call_outcome(app, *window, "after-swap"), value({{"after", "swap"}}));
    });
    return {};
  });
  EXPECT_EQ(code, 7);
}

TEST_F(GtkBackend, NoFrameReachesTheCommandBridge) {
  use_test_commands();
  // Pasted into double-quoted srcdoc and src attributes below, so the script must contain no
  // double quotes. The surrounding script has to define FRAME first, as that is the name the frame
  // reports under.
  const std::string report = frame_report_script;
  // Same origin as the top frame, by URL and by srcdoc, and an opaque origin.
  pages_["/index.html"] = html(
      "<!doctype html><script>window.frames_seen = {};"
      " addEventListener('message', (e) => { frames_seen[e.data.name] = e.data; });</script>"
      "<iframe src=\"/frame.html\"></iframe>"
      "<iframe srcdoc=\"<script>const FRAME = 'srcdoc'; " + report + "</script>\"></iframe>"
      "<iframe src=\"data:text/html,<script>const FRAME = 'data'; " + report + "</script>\"></iframe>");
  // A call event of its own, in the shape the top frame's bridge takes, reaches nobody.
  pages_["/frame.html"] = html(
      "<!doctype html><script>document.dispatchEvent(new CustomEvent('quillmar-bridge-call', {cancelable: true,"
      " detail: JSON.stringify({id: 1, command: 'echo', args: '{\"forged\":true}'})}));"
      "const FRAME = 'same-origin'; " + report + "</script>");
  const int code = run([this](AppHandle& app) -> Result<void> {
    auto window = app.create_window(main_window());
    if (!window) return window.error();
    drive([this, window = window.value()](AppHandle& app) {
      ASSERT_TRUE(wait_loaded(app, *window));
      nlohmann::json seen;
      ASSERT_TRUE(eventually([&] {
        seen = evaluate_json(app, *window, "window.frames_seen");
        // Entries are keyed by frame name, so three of them means that all three frames have
        // reported.
        return seen.is_object() && seen.size() == 3;
      })) << seen;
      for (const char* frame : {"same-origin", "srcdoc", "data"}) {
        SCOPED_TRACE(frame);
        EXPECT_EQ(seen[frame]["invoke"], "undefined");
        EXPECT_EQ(seen[frame]["handler"], "undefined");
      }
      EXPECT_EQ(seen["same-origin"]["origin"], "quillmar-asset://localhost");
      // A srcdoc frame inherits its parent's origin. The data: frame has an opaque one, which
      // self.origin gives as the text "null", hence a string in the next check.
      EXPECT_EQ(seen["srcdoc"]["origin"], "quillmar-asset://localhost");
      EXPECT_EQ(seen["data"]["origin"], "null");

      // Messages arrive in order: once the top frame's call is answered, an
      // earlier one from a frame would have reached the handler too.
      ASSERT_TRUE(start_page_call(app, *window, "top", "__quillmarInvoke('echo', {top: true})"));
      EXPECT_EQ(page_call_outcome(app, *window, "top"), nlohmann::json({{"value", {{"top", true}}}}));
      // The whole log is compared, so a forged call that had got through would appear as an extra
      // entry.
      EXPECT_EQ(invoked_->entries(), std::vector<std::string>{R"(echo {"top":true} from main at )" + index_url});
    });
    return {};
  });
  EXPECT_EQ(code, 7);
}

TEST_F(GtkBackend, AReplyToAnEarlierDocumentSettlesNothingInTheNextOne) {
  use_test_commands();
  pages_["/second.html"] = html("<!doctype html><title>second</title>");
  const std::string second_url = "quillmar-asset://localhost/second.html";
  const int code = run([&, this](AppHandle& app) -> Result<void> {
    auto window = app.create_window(main_window());
    if (!window) return window.error();
    drive([&, this, window = window.value()](AppHandle& app) {
      ASSERT_TRUE(wait_loaded(app, *window));
      ASSERT_TRUE(start_page_call(app, *window, "old", "__quillmarInvoke('hold', {page: 'index'})"));
      // Waits until the handler holds the call. Navigating earlier could leave nothing held from
      // the first document, and the test would prove nothing.
      ASSERT_TRUE(invoked_->wait_for(R"(hold {"page":"index"} from main at )" + index_url));

      ASSERT_TRUE(window->navigate(second_url));
      ASSERT_TRUE(wait_loaded(app, *window, second_url));
      EXPECT_TRUE(loads_->contains("committed " + second_url)) << "a new document is told as committed";
      // The new document numbers its calls afresh: this one has the held call's id.
      ASSERT_TRUE(start_page_call(app, *window, "new", "__quillmarInvoke('hold', {page: 'second'})"));
      ASSERT_TRUE(invoked_->wait_for(R"(hold {"page":"second"} from main at )" + second_url));

      // Answered in order: a reply that leaked into the new document would settle its call first.
      ASSERT_TRUE(app.post_to_main([held = held_] {
        ASSERT_EQ(held->size(), 2u);
        (*held)[0](nlohmann::json("for the index page"));
        (*held)[1](nlohmann::json("for the second page"));
      }));
      EXPECT_EQ(page_call_outcome(app, *window, "new"), nlohmann::json({{"value", "for the second page"}}));

      // Back on the first page (from the back-forward cache or loaded anew) the bridge works.
      EXPECT_EQ(evaluate_json(app, *window, "history.back(); 1"), 1);
      ASSERT_TRUE(wait_loaded(app, *window, index_url));
      ASSERT_TRUE(start_page_call(app, *window, "back", "__quillmarInvoke('echo', {back: true})"));
      EXPECT_EQ(page_call_outcome(app, *window, "back"), nlohmann::json({{"value", {{"back", true}}}}));
      // Null whether the page came from the cache, where the promise is still pending, or was
      // loaded anew, where the record is empty. A late settlement would show up as an object.
      EXPECT_EQ(evaluate_json(app, *window, "(window.__settled || {}).old || null"), nullptr);
    });
    return {};
  });
  EXPECT_EQ(code, 7);
}

TEST_F(GtkBackend, AFailedMainFrameLoadKeepsTheCurrentPage) {
  use_test_commands();
  // The marker lives in the document's window, so a page that had been replaced by an error page
  // would have lost it.
  pages_["/index.html"] = html("<!doctype html><script>window.marker = 'kept';</script>index");
  const int code = run([this](AppHandle& app) -> Result<void> {
    auto window = app.create_window(main_window());
    if (!window) return window.error();
    drive([this, window = window.value()](AppHandle& app) {
      ASSERT_TRUE(wait_loaded(app, *window));
      // The same failure is started from both sides, by the host through navigate() and by the
      // page through location.href. Names under .invalid are reserved and do not resolve, so the
      // loads fail without depending on an outside server.
      const std::vector<std::pair<std::string, std::function<void()>>> attempts = {
          {"navigate", [&] { ASSERT_TRUE(window->navigate("https://no-such-host.invalid/login")); }},
          {"page", [&] { EXPECT_EQ(evaluate_json(app, *window, "location.href = 'https://other.invalid/'; 1"), 1); }},
      };
      for (const auto& [how, attempt] : attempts) {
        SCOPED_TRACE(how);
        const auto commits = [&] {
          std::size_t n = 0;
          for (const auto& entry : loads_->entries()) n += entry.rfind("committed ", 0) == 0;
          return n;
        };
        // Both counts are taken before the attempt, because the log still holds the entries of the
        // first load and of the previous attempt.
        const std::size_t commits_before = commits();
        const std::size_t before = finished_loads();
        attempt();
        ASSERT_TRUE(eventually([&] { return finished_loads() > before; })) << "the failed load never finished";
        // WebKit's error page would be a load of its own, at the failing URL: give it the time to show.
        std::this_thread::sleep_for(500ms);
        // The URL alone would not be enough, since a failing address might be shown over the old
        // page or the old page reloaded; the URL and the marker are checked together.
        EXPECT_EQ(evaluate_json(app, *window, "[location.href, window.marker || null]"),
                  nlohmann::json({index_url, "kept"}));
        EXPECT_EQ(window->url(), index_url);
        EXPECT_EQ(commits(), commits_before) << "no new document was committed";
        // Still the same document for the bridge.
        ASSERT_TRUE(start_page_call(app, *window, how, "__quillmarInvoke('echo', {how: '" + how + "'})"));
        // `how` serves as the call's name and as its argument, so the second attempt cannot read
        // the first one's outcome from the same document's record.
        EXPECT_EQ(page_call_outcome(app, *window, how), nlohmann::json({{"value", {{"how", how}}}}));
      }
    });
    return {};
  });
  EXPECT_EQ(code, 7);
}

}  // namespace
}  // namespace qm::fw
