// The headless backend for the conformance suite: the loop is pumped on the
// test's thread, which also answers the page's evaluations from page_answers.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "backend.hpp"
#include "framework/headless/headless_platform.hpp"
#include "os/os.hpp"

namespace qm::fw::conformance {
namespace {

using namespace std::chrono_literals;
// Bounds each Slot wait, so a callback that never comes gives an empty result instead of a hang.
constexpr auto wait_limit = 20s;

// Hands one value from the thread that runs a callback to the thread that waits for it. Users
// share it by shared_ptr, since a callback may still run after the waiter has given up.
template <class T>
class Slot {
 public:
  // A second set replaces the first value.
  void set(T value) {
    std::lock_guard lock(mutex_);
    value_.emplace(std::move(value));
    ready_.notify_all();
  }
  // The predicate is checked before sleeping, so a value set before the wait is found at once.
  // Returns a copy, or nothing once the limit has passed.
  std::optional<T> wait() {
    std::unique_lock lock(mutex_);
    ready_.wait_for(lock, wait_limit, [&] { return value_.has_value(); });
    return value_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::optional<T> value_;
};

class HeadlessBackend final : public Backend {
 public:
  bool real_engine() const override { return false; }

  // Returns the loop's exit code, or -1 when the build fails. The scenario needs a thread of its
  // own: it blocks on slots that only the pumping thread can fill.
  int run(RunPlan plan) override {
    headless::HeadlessPlatform platform(os::make_posix_os());
    AppBuilder builder(platform);
    if (plan.setup) builder.setup(plan.setup);
    if (invoke_handler) builder.invoke_handler(invoke_handler);
    Context context;
    context.identifier = "com.quillmar.conformance";
    context.access = access;
    auto built = builder.build(std::move(context));
    if (!built) return -1;
    auto& application = *built.value();
    auto& app = static_cast<headless::HeadlessApp&>(application.handle());
    // Pumps on this thread until the scenario is done or 60 seconds have passed, then joins it.
    // The locals captured by reference stay valid because of that join.
    platform.set_driver([this, &plan](headless::HeadlessApp& app) {
      std::atomic<bool> done = false;
      std::thread scenario([&] {
        if (plan.scenario) plan.scenario(app);
        done = true;
        app.request_exit(7);
      });
      (void)app.pump_until([&] {
        // Answering inside the pump's condition lets evaluations be served while the scenario
        // waits for them.
        answer_scripts(app);
        return done.load();
      }, 60s);
      scenario.join();
    });
    if (plan.before_run) plan.before_run(app);
    return application.run([this](AppHandle&, const RunEvent& event) { events.push_back(event_text(event)); });
  }

  std::optional<Result<std::string>> evaluate(AppHandle&, Window& window, const std::string& script) override {
    auto slot = std::make_shared<Slot<Result<std::string>>>();
    auto queued = window.eval_with_result(script, [slot](Result<std::string> json) { slot->set(std::move(json)); });
    // A script that couldn't be queued will get no callback, so its error is returned at once
    // instead of waiting out the limit.
    if (!queued) return Result<std::string>(queued.error());
    return slot->wait();
  }

  std::optional<Result<nlohmann::json>> call_from_page(AppHandle& app, Window& window, const std::string& command,
                                                       nlohmann::json args) override {
    return invoke(app, window, command, std::move(args), true);
  }

  void call_from_subframe(AppHandle& app, Window& window, const std::string& command) override {
    (void)invoke(app, window, command, nlohmann::json::object(), false);
  }

  // Loads the page on the main thread and reports the paths that this load requested, without the
  // origin.
  std::set<std::string> navigate_from_page(AppHandle& app, Window& window, const std::string& path,
                                           const std::vector<std::string>& redirects,
                                           const std::function<bool()>& ended) override {
    const std::string origin = "http://127.0.0.1:8080";
    auto slot = std::make_shared<Slot<std::set<std::string>>>();
    auto fake = std::static_pointer_cast<headless::HeadlessWindow>(app.get_window(window.label()));
    // Captured by value, because the task may run after this function has stopped waiting.
    const bool posted = app.post_to_main([fake, origin, path, redirects, slot] {
      headless::PageNavigation how{true, {}};
      for (const auto& step : redirects) how.redirects.push_back(origin + step);
      // Requests from earlier loads stay in the list, so only those past this count belong to this
      // one: with 3 before and 5 after, the entries at index 3 and 4 are taken.
      const std::size_t before = fake->sent_requests().size();
      (void)fake->load_page(origin + path, how);
      std::set<std::string> asked;
      for (auto it = fake->sent_requests().begin() + static_cast<std::ptrdiff_t>(before); it != fake->sent_requests().end(); ++it) {
        asked.insert(it->substr(origin.size()));
      }
      slot->set(std::move(asked));
    });
    // A task that was not posted will never fill the slot; return without waiting.
    if (!posted) return {};
    auto asked = slot->wait();
    (void)ended;  // the load above has run to its end already
    return asked ? *asked : std::set<std::string>{};
  }

 private:
  // Shared by the top-frame and subframe calls, which differ only in the last flag. Empty when the
  // task can't be posted or no outcome arrives in time.
  std::optional<Result<nlohmann::json>> invoke(AppHandle& app, Window& window, const std::string& command,
                                               nlohmann::json args, bool top_frame) {
    auto slot = std::make_shared<Slot<Result<nlohmann::json>>>();
    auto& headless_app = static_cast<headless::HeadlessApp&>(app);
    const bool posted = app.post_to_main([&headless_app, label = window.label(), command, args, top_frame, slot] {
      headless_app.invoke(label, command, args, [slot](Result<nlohmann::json> outcome) { slot->set(std::move(outcome)); },
                          top_frame);
    });
    if (!posted) return std::nullopt;
    return slot->wait();
  }

  // Main thread: the scripted page answers what it knows, in issue order.
  void answer_scripts(headless::HeadlessApp& app) {
    // Scripts are matched by their exact text. One without an entry in page_answers stays pending,
    // and a scenario waiting on it runs into the slot's limit.
    for (const auto& window : app.windows()) {
      auto fake = std::static_pointer_cast<headless::HeadlessWindow>(window);
      for (const auto& pending : fake->pending_evaluations()) {
        auto answer = page_answers.find(pending.script);
        if (answer != page_answers.end()) (void)fake->answer_id(pending.id, answer->second);
      }
    }
  }
};

}  // namespace

std::unique_ptr<Backend> make_backend() { return std::make_unique<HeadlessBackend>(); }

}  // namespace qm::fw::conformance
