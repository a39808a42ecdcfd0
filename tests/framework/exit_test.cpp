// The exit sequence of the headless backend: hooks that defer or misbehave,
// the runtime's drain, and the Save dialog at exit. Bounds run on the fake clock.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "harness.hpp"

namespace qm::fw::headless::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Run events and marks from any thread, in order.
class Log {
 public:
  void add(std::string entry) {
    std::lock_guard lock(mutex_);
    entries_.push_back(std::move(entry));
  }
  // Returns a copy made under the lock, so the caller can compare it while other threads go on
  // adding.
  std::vector<std::string> entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
  }
  // The handler keeps a pointer to this log, so the log must outlive the `run` it is passed to.
  RunEventHandler recorder() {
    return [this](AppHandle&, const RunEvent& event) { add(describe(event)); };
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> entries_;
};

// A door a worker waits at, with a bound.
class Gate {
 public:
  // The predicate covers a door opened before the worker arrives as well as spurious wake-ups.
  // After 20 s of real time the worker goes on even if the door is still shut, so a failed test
  // can't hang on it.
  void arrive_and_wait() {
    std::unique_lock lock(mutex_);
    arrived_ = true;
    changed_.notify_all();
    changed_.wait_for(lock, 20s, [&] { return open_; });
  }
  bool arrived() {
    std::lock_guard lock(mutex_);
    return arrived_;
  }
  // The door never shuts again: later arrivals pass straight through, and a second call changes
  // nothing.
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool arrived_ = false;
  bool open_ = false;
};

ExitHook hook(std::string name, std::chrono::milliseconds bound, std::function<void(AppHandle&, ExitDone)> run) {
  return ExitHook{std::move(name), bound, std::move(run)};
}

// The first hook returns at once but passes `done` to a thread. Until that thread calls it, the
// loop must keep running posted closures and the second hook must wait. The order of the log
// entries proves both.
TEST(ExitSequence, AHookThatDefersHoldsTheExitWhileTheLoopGoesOn) {
  Harness h;
  Log log;
  std::thread stopper;
  auto application = h.build([&](AppBuilder& b) {
    b.on_exit(hook("recording", 10s, [&](AppHandle& app, ExitDone done) {
      log.add(app.is_main_thread() ? "hook 1 run" : "hook 1 off the main thread");
      // A recording stop that takes 1 s of the OS clock and ends on another thread.
      stopper = std::thread([&, done, weak = app.weak_handle()] {
        h.os->fake_clock().sleep_for(1s);
        // The handle is locked only for this block and let go before `done()`, so the thread
        // doesn't keep the application alive while the exit goes on.
        if (auto app = weak.lock()) {
          app->request_exit(3);
          std::promise<void> ran;
          // Waiting for the closure puts "posted closure ran" before "hook 1 done" in the log. It
          // could not run at all if the deferred hook blocked the main thread.
          auto posted = ran.get_future();
          (void)app->post_to_main([&] {
            log.add("posted closure ran");
            ran.set_value();
          });
          (void)posted.wait_for(20s);
        }
        log.add("hook 1 done");
        done();
      });
    }));
    b.on_exit(hook("second", 1s, [&](AppHandle&, ExitDone done) {
      log.add("hook 2 run");
      done();
    }));
  });
  h.platform.set_driver([](HeadlessApp& app) {
    Harness::open(app, Harness::window("main"));
    app.request_exit(7);
  });
  const int code = application->run(log.recorder());
  // The thread uses locals of this test by reference, and a std::thread destroyed while still
  // joinable ends the program.
  stopper.join();
  EXPECT_EQ(code, 7);
  // The second request reaches the handler again, but neither restarts the
  // sequence nor changes the code.
  EXPECT_THAT(log.entries(), ElementsAre("Ready", "ExitRequested 7", "hook 1 run", "ExitRequested 3",
                                         "posted closure ran", "hook 1 done",
                                         "hook 2 run", "WindowDestroyed main", "Exit 7"));
}

// Whether a hook never finishes or throws, the exit must report it on stderr, run the second hook
// and keep its code of 4. Both cases therefore expect the same log and differ only in the message.
TEST(ExitSequence, AHookThatFailsItsPartIsLeftBehindAndTheExitGoesOn) {
  struct Case {
    const char* name;
    std::function<void(Harness&, ExitDone&, ExitDone)> run;  // keeps done() in the first argument
    const char* said;
  };
  const Case cases[] = {
      {"never calls done: cut at its bound",
       [](Harness& h, ExitDone& kept, ExitDone done) {
         kept = std::move(done);
         // Moves the clock by exactly the hook's bound, 10 s, which the message gives as 10000 ms.
         // The test itself doesn't have to wait that long.
         h.os->fake_clock().advance(10s);
       },
       "exit hook \"stuck\" did not finish within 10000 ms; the exit goes on"},
      {"throws", [](Harness&, ExitDone&, ExitDone) { throw std::runtime_error("no helper"); },
       "exit hook \"stuck\" failed: no helper"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    Log log;
    // Declared outside the hook so that `done` survives the run and can be called late. In the
    // throwing case it stays empty, hence the check before the call at the end.
    ExitDone kept;
    auto application = h.build([&](AppBuilder& b) {
      b.on_exit(hook("stuck", 10s, [&](AppHandle&, ExitDone done) {
        log.add("hook 1 run");
        c.run(h, kept, std::move(done));
      }));
      b.on_exit(hook("second", 1s, [&](AppHandle&, ExitDone done) {
        log.add("hook 2 run");
        done();
      }));
    });
    h.platform.set_driver([](HeadlessApp& app) {
      Harness::open(app, Harness::window("main"));
      app.request_exit(4);
    });
    ::testing::internal::CaptureStderr();
    const int code = application->run(log.recorder());
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, 4);
    EXPECT_THAT(said, HasSubstr(c.said));
    EXPECT_THAT(log.entries(), ElementsAre("Ready", "ExitRequested 4", "hook 1 run", "hook 2 run",
                                           "WindowDestroyed main", "Exit 4"));
    if (kept) kept();  // too late: nothing happens
  }
}

// A worker blocks at the gate while the exit begins. In one case the Exit event opens the gate and
// the drain sees the task end; in the other the drain reaches its bound, reports the task and
// leaves it. Either way the task must not find the application alive once `run` has returned.
TEST(ExitSequence, NoTaskOutlivesTheLoop) {
  struct Case {
    const char* name;
    bool released_at_exit;  // else the task stays blocked past the drain
  };
  for (const Case& c : {Case{"a task that ends during the drain", true}, Case{"a task blocked on a long wait", false}}) {
    SCOPED_TRACE(c.name);
    Harness h;
    Gate gate;
    std::atomic<bool> returned{false};
    std::atomic<bool> finished{false};
    std::atomic<bool> touched_after_return{false};
    auto application = h.build();
    auto& app = static_cast<HeadlessApp&>(application->handle());
    const std::weak_ptr<AppHandle> weak_app = app.weak_handle();
    h.platform.set_driver([&](HeadlessApp& app) {
      app.runtime().spawn([&, weak = app.weak_handle()] {
        gate.arrive_and_wait();
        // Stores true only if the handle can still be locked after `run` has returned. When
        // released during the drain, the lock succeeds but `returned` is still false; when
        // released late, the lock fails and nothing is stored.
        if (auto app = weak.lock()) touched_after_return = returned.load();
        finished = true;
      });
      // Makes sure the task is really running and blocked before the exit; a task still in the
      // queue would test something else.
      ASSERT_TRUE(app.pump_until([&] { return gate.arrived(); }, 20s));
      app.request_exit(0);
    });
    // Moves the fake clock past the drain's bound while the loop ends.
    std::thread ticker;
    if (!c.released_at_exit) {
      ticker = std::thread([&] {
        // Each round adds 100 ms of fake time for about 1 ms of real time, until `returned` is set
        // after the run.
        while (!returned) {
          h.os->fake_clock().advance(100ms);
          std::this_thread::sleep_for(1ms);
        }
      });
    }
    ::testing::internal::CaptureStderr();
    const int code = application->run([&](AppHandle&, const RunEvent& event) {
      if (event.kind == RunEvent::Kind::Exit && c.released_at_exit) gate.open();
    });
    returned = true;
    const std::string said = ::testing::internal::GetCapturedStderr();
    if (ticker.joinable()) ticker.join();
    EXPECT_EQ(code, 0);
    EXPECT_EQ(finished.load(), c.released_at_exit);
    // Compares two truth values, so the warning must appear for the blocked task and must be
    // absent for the one that ended in time.
    EXPECT_EQ(said.find("still running at exit") != std::string::npos, !c.released_at_exit) << said;

    // The runtime has stopped: a later task is destroyed at once, unrun.
    auto token = std::make_shared<int>(0);
    const std::weak_ptr<int> token_alive = token;
    std::atomic<bool> late_ran{false};
    // The token is moved in, leaving the closure as its sole owner. An expired weak pointer right
    // after the call therefore proves that the closure itself was destroyed.
    app.runtime().spawn([&late_ran, token = std::move(token)] { late_ran = true; });
    EXPECT_TRUE(token_alive.expired());

    // The application goes here, on the main thread, whatever the task does.
    application.reset();
    // Holds even while the second case's task is still blocked, because that task has only a weak
    // handle.
    EXPECT_TRUE(weak_app.expired());
    gate.open();
    // Waits up to 2000 times 5 ms, 10 s in all. The task refers to locals of this loop body, so it
    // has to end before they go out of scope.
    for (int i = 0; i < 2000 && !finished; ++i) std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(finished.load());
    EXPECT_FALSE(touched_after_return.load());
    EXPECT_FALSE(late_ran.load());
  }
}

// A worker blocked in the dialog would hold up the drain, so the exit has to answer it. The answer
// is a success without a path, not an error, and a request made after the exit gets the same.
TEST(ExitSequence, AWaitingSaveDialogAnswersAsDismissedWhenTheExitBegins) {
  Harness h;
  // The outer optional tells whether the worker got an answer, the Result whether asking failed,
  // and the inner optional whether a path was chosen; empty there means dismissed.
  std::optional<Result<std::optional<SaveDestination>>> answer;
  std::mutex answer_mutex;
  auto application = h.build([](AppBuilder& b) { b.add_service(ServiceKind::Dialog); });
  h.platform.set_driver([&](HeadlessApp& app) {
    app.runtime().spawn([&, dialog = app.save_dialog()] {
      auto asked = dialog->ask_save_path(nullptr, "Download file", "report.pdf");
      // Taken only after the dialog has answered, so the mutex isn't held during the wait.
      std::lock_guard lock(answer_mutex);
      answer = std::move(asked);
    });
    // The exit must find the dialog already waiting; otherwise the request would fall under the
    // later case, asked after the exit began.
    ASSERT_TRUE(app.pump_until([&] { return h.platform.save_dialog()->waiting() == 1; }, 20s));
    app.request_exit(0);
  });
  EXPECT_EQ(application->run({}), 0);
  std::lock_guard lock(answer_mutex);
  ASSERT_TRUE(answer.has_value()) << "the drain waits for the task that the exit answered";
  ASSERT_TRUE(answer->ok());
  EXPECT_FALSE(answer->value().has_value());
  // Asked after the exit began: dismissed at once.
  auto later = h.platform.save_dialog()->ask_save_path(nullptr, "Download file", "later.pdf");
  ASSERT_TRUE(later.ok());
  EXPECT_FALSE(later.value().has_value());
}

}  // namespace
}  // namespace qm::fw::headless::testing
