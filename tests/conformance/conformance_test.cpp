// What every backend guarantees to the program, each written once. A test that
// fails on one backend only is a bug in that backend.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "backend.hpp"

namespace qm::fw::conformance {
namespace {

using namespace std::chrono_literals;

// Holds the main thread until released (or a bound passes). The held closure
// shares the state, since it wakes after the test may have dropped the block.
class MainThreadBlock {
 public:
  // Call it from a thread other than the main one: on the main thread post_to_main runs the
  // closure inside the call, and the caller would hold itself until the bound. A true result means
  // the closure was accepted, not that it has started; wait_held() tells that.
  bool hold(AppHandle& app) {
    return app.post_to_main([state = state_] {
      std::unique_lock lock(state->mutex);
      state->held = true;
      state->changed.notify_all();
      // wait_for gives up the mutex while it sleeps, so release() and still_held() can take it. It
      // returns the predicate's value, so false here means that 10 seconds went by without a
      // release.
      state->timed_out = !state->changed.wait_for(lock, 10s, [&] { return state->released; });
    });
  }
  // Needed before any check that relies on the block, since the main thread may still be busy with
  // earlier work when hold() returns.
  bool wait_held() {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, 10s, [&] { return state_->held; });
  }
  // Whether the main thread is still held: it was not let go by the bound.
  bool still_held() {
    std::lock_guard lock(state_->mutex);
    // held is never set back to false, so the other two flags are needed to tell a hold that lasts
    // from one that has ended.
    return state_->held && !state_->released && !state_->timed_out;
  }
  void release() {
    std::lock_guard lock(state_->mutex);
    state_->released = true;
    state_->changed.notify_all();
  }

 private:
  // The mutex guards the three flags, and the one condition variable serves both directions: the
  // main thread announces held, the test announces released.
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false;
    bool released = false;
    bool timed_out = false;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// The label is how tests tell windows apart in get_window() and in event texts such as
// "WindowDestroyed:other", so a test that opens two must pass different ones.
WindowConfig main_window(std::string label = "main") {
  WindowConfig config;
  config.label = std::move(label);
  config.url = WebviewUrl::local("index.html");
  config.inner_size = LogicalSize{800, 600};
  return config;
}

// Waits (bounded) for the main thread to run `check`, and returns its outcome.
bool on_main(AppHandle& app, std::function<void()> work) {
  // Shared with the closure, which may still run and set the flag after this function has given up
  // and returned.
  auto done = std::make_shared<std::atomic<bool>>(false);
  if (!app.post_to_main([work = std::move(work), done] {
        // A failed ASSERT inside work leaves work alone, so the flag is still set and on_main
        // returns true; the failure itself is recorded by the test framework.
        work();
        *done = true;
      })) {
    // The closure was refused and will not run, so there is nothing to wait for.
    return false;
  }
  const auto end = std::chrono::steady_clock::now() + 20s;
  while (!*done && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(2ms);
  // Read once more after the loop, so work that finished just at the bound still counts. False
  // means that work had not finished by then, not that it never will.
  return *done;
}

class Conformance : public ::testing::Test {
 protected:
  // The test framework builds a new fixture for each test, so pages, access rows, handlers and
  // events set on one backend do not leak into the next test.
  std::unique_ptr<Backend> backend = make_backend();

  // Runs `scenario` with window "main" open; expects the run to end normally.
  void with_window(std::function<void(AppHandle&, std::shared_ptr<Window>)> scenario) {
    // Lives in this frame, outside both callbacks: setup fills it on the main thread, and the
    // scenario, which starts once setup is done, reads it on its own thread. The scenario then
    // gets its own shared pointer.
    std::shared_ptr<Window> window;
    RunPlan plan;
    plan.setup = [&](AppHandle& app) -> Result<void> {
      auto created = app.create_window(main_window());
      if (!created) return created.error();
      window = created.value();
      return {};
    };
    plan.scenario = [&](AppHandle& app) { scenario(app, window); };
    // A run ends with 7 when its scenario has returned, so another code shows that it ended some
    // other way.
    EXPECT_EQ(backend->run(std::move(plan)), 7);
  }
};

TEST_F(Conformance, PostToMainRunsAtOnceOnTheMainThreadInOrderFromOthersAndFailsOnceTheLoopEnded) {
  // Needs no lock: main-thread closures write it, and the test reads it after run() has returned.
  std::vector<std::string> seen;  // main thread
  std::shared_ptr<AppHandle> handle;  // kept past the application
  RunPlan plan;
  plan.before_run = [&](AppHandle& app) {
    // Without this shared pointer there would be no handle left to try a post on after the run.
    handle = app.shared_from_this();
    EXPECT_TRUE(app.is_main_thread()) << "the thread that built the application, before run()";
    bool ran = false;
    EXPECT_TRUE(app.post_to_main([&] { ran = true; }));
    EXPECT_TRUE(ran) << "inline on the main thread before run() too";
  };
  plan.setup = [&](AppHandle& app) -> Result<void> {
    EXPECT_TRUE(app.is_main_thread());
    bool ran = false;
    EXPECT_TRUE(app.post_to_main([&] { ran = true; }));
    EXPECT_TRUE(ran) << "inline on the main thread";
    return {};
  };
  plan.scenario = [&](AppHandle& app) {
    EXPECT_FALSE(app.is_main_thread());
    // Set by closure 99. As posts run in order, the 99 before it have run by then; were the order
    // broken, the comparison after the run would show it.
    auto last = std::make_shared<std::atomic<bool>>(false);
    for (int i = 0; i < 100; ++i) {
      ASSERT_TRUE(app.post_to_main([&seen, &app, i, last] {
        // The thread check goes into the text, so a closure run on the wrong thread, say "5 off
        // main", fails the same comparison that checks the order.
        seen.push_back(std::to_string(i) + (app.is_main_thread() ? "" : " off main"));
        if (i == 99) *last = true;
      }));
    }
    // The scenario must not return before the queue is drained, because its return ends the run.
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (!*last && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(2ms);
  };
  EXPECT_EQ(backend->run(std::move(plan)), 7);
  ASSERT_EQ(seen.size(), 100u);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(seen[i], std::to_string(i));

  // Tracks the life of a closure. The token is moved into the closure, so the weak pointer expires
  // when the last copy of that closure is destroyed. If the refused call had stored one somewhere,
  // the pointer would still be alive.
  auto token = std::make_shared<int>(0);
  std::weak_ptr<int> alive = token;
  bool ran = false;
  EXPECT_FALSE(handle->post_to_main([&ran, token = std::move(token)] { ran = true; }));
  EXPECT_FALSE(ran);
  EXPECT_TRUE(alive.expired()) << "a refused closure is not kept";
}

// The expected order, traced: setup queues its closure before the scenario starts. Then "main" is
// noted, the deferral waits in the queue, and the post, made on the main thread, runs at once, so
// "posted at once" comes before "deferred". The numbers 0 to 9 are sent after on_main has
// returned, so they queue behind "deferred".
TEST_F(Conformance, DeferToMainQueuesEvenOnTheMainThreadInOneOrderWithPosts) {
  std::vector<std::string> seen;  // main thread
  std::shared_ptr<AppHandle> handle;
  RunPlan plan;
  plan.setup = [&](AppHandle& app) -> Result<void> {
    handle = app.shared_from_this();
    EXPECT_TRUE(app.defer_to_main([&] { seen.push_back("deferred in setup"); }));
    EXPECT_TRUE(seen.empty()) << "queued, not run inside the call";
    return {};
  };
  plan.scenario = [&](AppHandle& app) {
    ASSERT_TRUE(on_main(app, [&] {
      seen.push_back("main");
      EXPECT_TRUE(app.defer_to_main([&] { seen.push_back(app.is_main_thread() ? "deferred" : "deferred off main"); }));
      EXPECT_TRUE(app.post_to_main([&] { seen.push_back("posted at once"); }));
    }));
    // From another thread the two share one queue.
    for (int i = 0; i < 10; ++i) {
      // Posts and deferrals alternate, so two separate queues could give an order such as 0, 2, 4
      // before 1, while a single queue must give 0, 1, 2.
      if (i % 2 == 0) {
        ASSERT_TRUE(app.post_to_main([&seen, i] { seen.push_back(std::to_string(i)); }));
      } else {
        ASSERT_TRUE(app.defer_to_main([&seen, i] { seen.push_back(std::to_string(i)); }));
      }
    }
    // A last marker in the same queue: once it has run, the ten numbers have run too, and the
    // scenario may end the run.
    auto done = std::make_shared<std::atomic<bool>>(false);
    ASSERT_TRUE(app.defer_to_main([done] { *done = true; }));
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (!*done && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(2ms);
  };
  EXPECT_EQ(backend->run(std::move(plan)), 7);
  const std::vector<std::string> expected = {"deferred in setup", "main", "posted at once", "deferred", "0", "1",
                                             "2", "3", "4", "5", "6", "7", "8", "9"};
  EXPECT_EQ(seen, expected);

  bool ran = false;
  // A deferral is refused after the loop's end just as a post is, with its closure not run.
  EXPECT_FALSE(handle->defer_to_main([&ran] { ran = true; }));
  EXPECT_FALSE(ran);
}

// With the main thread held, nothing a setter hands to it can take effect yet. A getter that shows
// the new value must therefore take it from state that the setter updated on the calling thread.
TEST_F(Conformance, GettersNeverWaitAndShowASetterAtOnce) {
  with_window([&](AppHandle& app, std::shared_ptr<Window> w) {
    MainThreadBlock block;
    ASSERT_TRUE(block.hold(app));
    ASSERT_TRUE(block.wait_held());
    struct Case {
      const char* what;
      std::function<Result<void>()> set;
      std::function<bool()> shows;
    };
    // The order matters, since each case starts from the state the last one left. The size goes to
    // 640x480, a minimum of 700x500 raises it to 700x500, a request for 100x100 stops at that
    // minimum, and dropping the minimum leaves 700x500 instead of going back to an earlier size.
    // Later cases come in pairs that switch a state on and off again, so neither half can pass on
    // a value that never changes.
    const std::vector<Case> cases = {
        {"set_size", [&] { return w->set_size(PhysicalSize{640, 480}); },
         [&] { return w->inner_size().value() == PhysicalSize{640, 480}; }},
        {"set_min_size raises a smaller size", [&] { return w->set_min_size(PhysicalSize{700, 500}); },
         [&] { return w->inner_size().value() == PhysicalSize{700, 500}; }},
        {"set_size below the minimum", [&] { return w->set_size(PhysicalSize{100, 100}); },
         [&] { return w->inner_size().value() == PhysicalSize{700, 500}; }},
        {"set_min_size none", [&] { return w->set_min_size(std::nullopt); },
         [&] { return w->inner_size().value() == PhysicalSize{700, 500}; }},
        {"set_position", [&] { return w->set_position(PhysicalPosition{100, 50}); },
         [&] { return w->outer_position().value() == PhysicalPosition{100, 50}; }},
        {"hide", [&] { return w->hide(); }, [&] { return !w->is_visible().value(); }},
        {"show", [&] { return w->show(); }, [&] { return w->is_visible().value(); }},
        {"set_always_on_top", [&] { return w->set_always_on_top(true); }, [&] { return w->is_always_on_top().value(); }},
        {"set_decorations", [&] { return w->set_decorations(false); }, [&] { return !w->is_decorated().value(); }},
        {"minimize", [&] { return w->minimize(); }, [&] { return w->is_minimized().value(); }},
        {"unminimize", [&] { return w->unminimize(); }, [&] { return !w->is_minimized().value(); }},
        {"maximize", [&] { return w->maximize(); }, [&] { return w->is_maximized().value(); }},
        {"unmaximize", [&] { return w->unmaximize(); }, [&] { return !w->is_maximized().value(); }},
        {"set_fullscreen", [&] { return w->set_fullscreen(true); }, [&] { return w->is_fullscreen().value(); }},
        {"set_fullscreen off", [&] { return w->set_fullscreen(false); }, [&] { return !w->is_fullscreen().value(); }},
    };
    for (const auto& c : cases) {
      // A failed ASSERT returns from the scenario before release(); the main thread then comes
      // free through the bound of the hold.
      ASSERT_TRUE(c.set()) << c.what;
      EXPECT_TRUE(c.shows()) << c.what;
    }
    // The rest reads without the main thread too.
    EXPECT_TRUE(w->is_focused());
    // These check that an answer comes at all, not its value.
    EXPECT_TRUE(w->outer_size());
    EXPECT_TRUE(w->inner_position());
    EXPECT_TRUE(w->scale_factor());
    EXPECT_TRUE(w->current_monitor());
    (void)w->url();
    // A call that had waited for the main thread could have come back only after the hold's 10
    // second bound, and still_held() is false from then on.
    EXPECT_TRUE(block.still_held()) << "a getter or a setter waited for the main thread";
    block.release();
  });
}

TEST_F(Conformance, EvaluationsAnswerInIssueOrderOnTheMainThreadNeverInsideTheCall) {
  // For a backend without an engine. The answers are JSON text, so a string keeps its quotes and
  // undefined is written as null, as the comparison below expects from a real engine as well.
  backend->page_answers = {{"'one'", std::string("\"one\"")},
                           {"'two'", std::string("\"two\"")},
                           {"undefined", std::string("null")},
                           {"1+1", std::string("2")}};
  with_window([&](AppHandle& app, std::shared_ptr<Window> window) {
    auto answered = std::make_shared<std::vector<std::string>>();  // main thread
    auto inside = std::make_shared<std::atomic<int>>(0);
    ASSERT_TRUE(on_main(app, [&app, window, answered, inside] {
      for (const char* script : {"'one'", "'two'", "undefined", "1+1"}) {
        // One flag per script, set once eval_with_result has returned. A callback that finds it
        // still false ran inside the call and is counted. A plain bool will do, as the call and
        // its callback are both on the main thread.
        auto returned = std::make_shared<bool>(false);
        ASSERT_TRUE(window->eval_with_result(script, [&app, answered, inside, returned](Result<std::string> json) {
          if (!*returned) ++*inside;
          answered->push_back((json ? json.value() : "error") + (app.is_main_thread() ? "" : " off main"));
        }));
        *returned = true;
      }
    }));
    // From another thread too: answered on the main thread, after those.
    auto late = backend->evaluate(app, *window, "1+1");
    // Two separate failures: an empty optional means that no answer came within the bound, an
    // error inside it that the evaluation failed.
    ASSERT_TRUE(late && *late);
    EXPECT_EQ(late->value(), "2");
    // The vector belongs to the main thread, so it is read there. The late evaluation was issued
    // after the four and has answered, so by the ordering rule theirs are in.
    ASSERT_TRUE(on_main(app, [&] {
      EXPECT_EQ(*answered, (std::vector<std::string>{"\"one\"", "\"two\"", "null", "2"}));
    }));
    EXPECT_EQ(*inside, 0);
  });
}

// A window closed on the main thread is gone when close() returns, and an
// evaluation it still owed is dropped without its callback running.
TEST_F(Conformance, CloseOnTheMainThreadIsAtOnceAndDropsEvaluationsThatCanNoLongerAnswer) {
  // Never answered by the scripted page; the engine is still busy with it at the close.
  const std::string slow = "(() => { const end = Date.now() + 300; while (Date.now() < end); return 1; })()";
  auto called = std::make_shared<std::atomic<bool>>(false);
  // Watches the callback's captured state, to show that the callback was destroyed and not merely
  // left uncalled.
  std::weak_ptr<int> callback_state;
  std::vector<std::string> events_at_close;
  RunPlan plan;
  plan.setup = [&](AppHandle& app) -> Result<void> {
    for (const char* label : {"main", "other"}) {
      if (auto created = app.create_window(main_window(label)); !created) return created.error();
    }
    return {};
  };
  plan.scenario = [&](AppHandle& app) {
    // Wait for one answer first, so that the slow script goes to a page known to run scripts. A
    // scripted page has no entry for this expression and would never answer it.
    if (backend->real_engine()) {
      auto loaded = backend->evaluate(app, *app.get_window("main"), "document.readyState");
      ASSERT_TRUE(loaded && *loaded);
    }
    ASSERT_TRUE(on_main(app, [&] {
      auto window = app.get_window("main");
      auto state = std::make_shared<int>(0);
      callback_state = state;
      // The callback holds a copy of state. The local one goes at the end of this closure, so
      // after that the callback alone keeps it alive.
      ASSERT_TRUE(window->eval_with_result(slow, [state, called](Result<std::string>) { *called = true; }));
      ASSERT_TRUE(window->close());
      // Copied in the same closure as close(), before queued work can run: events found here were
      // reported during the call itself.
      events_at_close = backend->events;
      EXPECT_EQ(app.get_window("main"), nullptr);
      EXPECT_FALSE(window->is_visible()) << "a closed window's getters fail";
    }));
    // The script spins for 300 ms, so an answer that wrongly got through would arrive within these
    // 500 ms and set called.
    std::this_thread::sleep_for(500ms);  // past the script's own end
  };
  EXPECT_EQ(backend->run(std::move(plan)), 7);
  EXPECT_EQ(events_at_close, (std::vector<std::string>{"Ready", "WindowCloseRequested:main", "WindowDestroyed:main"}));
  EXPECT_FALSE(*called);
  EXPECT_TRUE(callback_state.expired());
}

// A close request that the window's handler answers Keep leaves the window
// open and taking operations; one answered Close destroys it as usual.
TEST_F(Conformance, ACloseRequestAnsweredKeepLeavesTheWindowOpen) {
  std::vector<std::string> events_after;
  // Counted on the main thread and read after the run, so a plain int is enough. Only the handler
  // of "main" counts; "other" has its own.
  int asked = 0;
  RunPlan plan;
  plan.setup = [&](AppHandle& app) -> Result<void> {
    WindowConfig kept = main_window("main");
    kept.on_close_request = [&](Window&) {
      ++asked;
      return CloseAnswer::Keep;
    };
    WindowConfig closing = main_window("other");
    closing.on_close_request = [](Window&) { return CloseAnswer::Close; };
    for (auto* config : {&kept, &closing}) {
      if (auto created = app.create_window(std::move(*config)); !created) return created.error();
    }
    return {};
  };
  plan.scenario = [&](AppHandle& app) {
    ASSERT_TRUE(on_main(app, [&] {
      ASSERT_TRUE(app.get_window("main")->close());
      ASSERT_TRUE(app.get_window("other")->close());
      // Both close() calls and this copy share one main-thread closure, so the list shows what
      // they did at once. "main" leaves a request without a destroy, "other" has both.
      events_after = backend->events;
      EXPECT_NE(app.get_window("main"), nullptr);
      EXPECT_EQ(app.get_window("other"), nullptr);
      EXPECT_TRUE(app.get_window("main")->set_title("still here"));
    }));
  };
  EXPECT_EQ(backend->run(std::move(plan)), 7);
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(events_after, (std::vector<std::string>{"Ready", "WindowCloseRequested:main", "WindowCloseRequested:other",
                                                    "WindowDestroyed:other"}));
}

// The bridge's gate for a call from the page's top frame: the committed URL at
// arrival is the caller's, and the access table decides before any handler.
TEST_F(Conformance, PageCallsCarryTheCommittedUrlAndPassTheGateFirst) {
  // Admits "echo" from window "main" on a local page. The command "refused" has no row, so the
  // gate must turn it away.
  backend->access.allowed["echo"] = {{"main", AccessEntry::Kind::Local, ""}};
  auto invoked = std::make_shared<std::vector<std::string>>();
  auto mutex = std::make_shared<std::mutex>();
  backend->invoke_handler = [invoked, mutex](AppHandle&, Invocation& call) {
    {
      std::lock_guard lock(*mutex);
      // Recorded before the command is looked at, so a call that wrongly passed the gate would
      // show up here whatever its name. The call below gives: echo {"x":1} at, followed by the
      // index URL.
      invoked->push_back(call.command + " " + call.args.dump() + " at " + call.caller_url);
    }
    if (call.command != "echo") return false;
    call.reply(call.args);
    return true;
  };
  with_window([&](AppHandle& app, std::shared_ptr<Window> window) {
    auto echoed = backend->call_from_page(app, *window, "echo", {{"x", 1}});
    ASSERT_TRUE(echoed && *echoed) << (echoed ? echoed->error().message : "no answer");
    EXPECT_EQ(echoed->value(), nlohmann::json({{"x", 1}}));
    auto refused = backend->call_from_page(app, *window, "refused", nlohmann::json::object());
    ASSERT_TRUE(refused);
    ASSERT_FALSE(*refused);
    // Compares the whole message, so the refusal is known to be the gate's and not some other
    // error of the call.
    EXPECT_EQ(refused->error().message, "Command refused not allowed for this window and page.");
    // Returns no answer to check. Its effect would be a second "echo" line in the log, which is
    // compared after the run.
    backend->call_from_subframe(app, *window, "echo");
    EXPECT_EQ(window->url(), index_url);
  });
  std::lock_guard lock(*mutex);
  EXPECT_EQ(*invoked, std::vector<std::string>{R"(echo {"x":1} at )" + index_url})
      << "refused calls and frames never reach the handler";
}

// A hidden window made to load when needed has no page until it is shown or a
// script is evaluated in it; then its first page loads as any other.
TEST_F(Conformance, HiddenWindowLoadsItsPageWhenFirstShownOrEvaluated) {
  RunPlan plan;
  plan.setup = [&](AppHandle& app) -> Result<void> {
    // Two windows, one for each trigger: "evaluated" is never shown, and "shown" has no script run
    // in it.
    for (const char* label : {"shown", "evaluated"}) {
      auto config = main_window(label);
      config.visible = false;
      config.load_when_needed = true;
      if (auto created = app.create_window(std::move(config)); !created) return created.error();
    }
    return {};
  };
  plan.scenario = [&](AppHandle& app) {
    auto shown = app.get_window("shown");
    auto evaluated = app.get_window("evaluated");
    ASSERT_TRUE(shown && evaluated);
    // Polls because a page load finishes some time after the call that starts it; url() is the
    // index URL once the page has committed.
    const auto shows_index = [](Window& window) {
      const auto end = std::chrono::steady_clock::now() + 20s;
      while (window.url() != index_url && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(5ms);
      return window.url() == index_url;
    };
    // The script does nothing; evaluating it is what makes the page load.
    ASSERT_TRUE(evaluated->eval("void 0"));
    EXPECT_TRUE(shows_index(*evaluated));
    // Had it loaded at creation, it would have committed by now as well.
    EXPECT_EQ(shown->url(), "");
    ASSERT_TRUE(on_main(app, [&] { EXPECT_TRUE(shown->show()); }));
    EXPECT_TRUE(shows_index(*shown));
  };
  EXPECT_EQ(backend->run(std::move(plan)), 7);
}

// Listeners hear of changes on the main thread with the getters already
// showing them; one removed hears nothing more.
TEST_F(Conformance, WindowEventsReachListenersOnTheMainThreadWithTheSnapshotCurrent) {
  with_window([&](AppHandle& app, std::shared_ptr<Window> w) {
    // Listeners write on the main thread while the scenario reads on its own, so the list has a
    // lock.
    struct Heard {
      std::mutex mutex;
      std::vector<std::string> events;
    };
    auto heard = std::make_shared<Heard>();
    auto removed_heard = std::make_shared<std::atomic<int>>(0);
    // The getters are read inside the listener and their values put into the text. A snapshot that
    // lagged behind its event would give old numbers, and the expected "Moved 120,70" would not
    // appear.
    const auto record = [&app, heard](Window& window, WindowEvent event) {
      std::string text = window_event_name(event);
      if (!app.is_main_thread()) text += " off main";
      if (event == WindowEvent::Moved) {
        const auto p = window.outer_position().value();
        text += " " + std::to_string(p.x) + "," + std::to_string(p.y);
      }
      if (event == WindowEvent::Resized) {
        const auto size = window.inner_size().value();
        text += " " + std::to_string(size.width) + "x" + std::to_string(size.height);
      }
      std::lock_guard lock(heard->mutex);
      heard->events.push_back(std::move(text));
    };
    const auto heard_it = [heard](const std::string& text) {
      return [heard, text] {
        std::lock_guard lock(heard->mutex);
        // Searches the whole list, because other events may come before or after the one waited
        // for.
        return std::find(heard->events.begin(), heard->events.end(), text) != heard->events.end();
      };
    };
    const auto wait = [](const std::function<bool()>& done) {
      const auto end = std::chrono::steady_clock::now() + 20s;
      while (!done() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(5ms);
      return done();
    };
    // Registered from this thread, not the main one.
    w->add_event_listener(record);
    // Removed before the first change below, so its counter must still be 0 at the end.
    const ListenerId removed = w->add_event_listener([removed_heard](Window&, WindowEvent) { ++*removed_heard; });
    w->remove_event_listener(removed);

    ASSERT_TRUE(w->set_position(PhysicalPosition{120, 70}));
    EXPECT_TRUE(wait(heard_it("Moved 120,70")));
    ASSERT_TRUE(w->set_size(PhysicalSize{640, 480}));
    EXPECT_TRUE(wait(heard_it("Resized 640x480")));
    // From the main thread: never inside the call.
    auto inside = std::make_shared<std::atomic<bool>>(false);
    ASSERT_TRUE(on_main(app, [&] {
      // The braces end the lock before set_position is called. Held across it, a listener that ran
      // inside the call would try to lock the same mutex on the same thread and hang, instead of
      // failing the check.
      const auto before = [&] {
        std::lock_guard lock(heard->mutex);
        return heard->events.size();
      }();
      ASSERT_TRUE(w->set_position(PhysicalPosition{140, 90}));
      // This closure occupies the main thread, where listeners run, so the count can differ from
      // before only if one ran within set_position.
      std::lock_guard lock(heard->mutex);
      *inside = heard->events.size() != before;
    }));
    EXPECT_TRUE(wait(heard_it("Moved 140,90")));
    EXPECT_FALSE(*inside);
    EXPECT_EQ(*removed_heard, 0);
    std::lock_guard lock(heard->mutex);
    for (const auto& e : heard->events) EXPECT_EQ(e.find("off main"), std::string::npos) << e;
  });
}

// A navigation the program starts is offered before its request and at its response.
TEST_F(Conformance, TheProgramsNavigationIsOfferedBeforeTheRequestAndAtTheResponse) {
  // Must be set before the run starts; without it the navigation would have no page to go to.
  backend->pages["/second.html"] = "<!doctype html>second";
  const std::string second = "quillmar-asset://localhost/second.html";
  auto seen = std::make_shared<std::vector<std::string>>();  // main thread
  std::shared_ptr<Window> window;
  RunPlan plan;
  plan.setup = [&](AppHandle& app) -> Result<void> {
    auto config = main_window();
    config.on_navigation = [seen, second](const NavigationRequest& request) {
      // The load of the index page also passes through this hook, so it is filtered out by URL.
      // Offers marked answer_only get the same answer but are not recorded, or a stage could be
      // listed more than once.
      if (request.url.find("second") != std::string::npos && !request.answer_only) {
        // The expected texts have no " gesture", so the test also fails if the program's own
        // navigation is taken for the user's.
        seen->push_back(std::string(navigation_stage_name(request.stage)) + (request.user_gesture ? " gesture" : ""));
      }
      return true;
    };
    auto created = app.create_window(std::move(config));
    if (!created) return created.error();
    window = created.value();
    return {};
  };
  plan.scenario = [&](AppHandle& app) {
    ASSERT_TRUE(window->navigate(second));
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (window->url() != second && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(window->url(), second);
    // An empty closure as a barrier: when it has run, main-thread work queued before it has run
    // too, including late additions to seen.
    ASSERT_TRUE(on_main(app, [] {}));
  };
  EXPECT_EQ(backend->run(std::move(plan)), 7);
  EXPECT_EQ(*seen, (std::vector<std::string>{"before-request", "response"}));
}

// A navigation of the page that the hook denies, before its first request or
// at a redirect, sends no request for it; the hook acts on each denial once.
TEST_F(Conformance, ADeniedNavigationSendsNoRequest) {
  auto acted = std::make_shared<std::vector<std::string>>();  // main thread
  std::shared_ptr<Window> window;
  RunPlan plan;
  plan.setup = [&](AppHandle& app) -> Result<void> {
    auto config = main_window();
    config.on_navigation = [acted](const NavigationRequest& request) {
      const bool denied = request.url.find("denied") != std::string::npos;
      // The answer depends on the URL alone, the same for both sorts of offer, but an answer_only
      // one must cause no action. That keeps the record at one entry per denial.
      if (denied && !request.answer_only) {
        // Keeps the part from the last slash on, so a URL ending in /denied-next is noted as
        // "redirect /denied-next".
        acted->push_back(std::string(navigation_stage_name(request.stage)) + " " +
                         request.url.substr(request.url.rfind('/')));
      }
      return !denied;
    };
    auto created = app.create_window(std::move(config));
    if (!created) return created.error();
    window = created.value();
    return {};
  };
  std::set<std::string> first;
  std::set<std::string> redirected;
  plan.scenario = [&](AppHandle& app) {
    // Start from a committed index page, so that the last check can tell that neither denied
    // navigation moved the window.
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (window->url() != index_url && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(5ms);
    // Makes the condition that ends the wait for the requests. The list belongs to the main
    // thread, so its size is read there; if that does not finish in time, done stays false and the
    // condition does not hold.
    const auto acted_count = [&app, acted](std::size_t count) {
      return [&app, acted, count] {
        bool done = false;
        (void)on_main(app, [&] { done = acted->size() >= count; });
        return done;
      };
    };
    // Denied before its first request, so the server must not be asked even for /denied-first, let
    // alone for the redirect behind it.
    first = backend->navigate_from_page(app, *window, "/denied-first", {"/after-first"}, acted_count(1));
    // /onward is allowed and requested, then its redirect to /denied-next is refused, so
    // /after-next is not reached. The count is 2 because the list still holds the first denial.
    redirected = backend->navigate_from_page(app, *window, "/onward", {"/denied-next", "/after-next"}, acted_count(2));
    ASSERT_TRUE(on_main(app, [] {}));
  };
  EXPECT_EQ(backend->run(std::move(plan)), 7);
  EXPECT_EQ(first, std::set<std::string>{});
  EXPECT_EQ(redirected, std::set<std::string>{"/onward"});
  // Exactly two entries: a denial acted on twice would add a third.
  EXPECT_EQ(*acted, (std::vector<std::string>{"before-request /denied-first", "redirect /denied-next"}));
  EXPECT_EQ(window->url(), index_url);
}

}  // namespace
}  // namespace qm::fw::conformance
