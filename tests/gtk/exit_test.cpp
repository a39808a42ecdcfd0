// The exit sequence of the GTK backend under a real X server: exit hooks that
// defer or never finish, and a Save dialog that is open when the exit begins.
#include <gtest/gtest.h>

#include <unistd.h>

#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "framework/app.hpp"
#include "framework/gtk/gtk_platform.hpp"
#include "os/os.hpp"

namespace qm::fw {
namespace {

using namespace std::chrono_literals;

// Runs a whole application on the GTK backend and checks in which order its exit proceeds.
// GtkExit::run builds it with the hooks or services a test passes in, opens a window and starts
// the test's scenario on a second thread, which asks for the exit while the calling thread is in
// the loop. Run events, hooks and helper threads write to one mutex-guarded log, and the order of
// its entries is what the tests compare. Helper threads have to be joined before that log is read
// for the last time.
class Log {
 public:
  void add(std::string entry) {
    std::lock_guard lock(mutex_);
    entries_.push_back(std::move(entry));
  }
  std::vector<std::string> entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> entries_;
};

std::string describe(const RunEvent& event) {
  switch (event.kind) {
    case RunEvent::Kind::Ready: return "Ready";
    // An event without a code is logged as -1, so it cannot be mistaken for an exit with 0.
    case RunEvent::Kind::ExitRequested: return "ExitRequested " + std::to_string(event.exit_code.value_or(-1));
    case RunEvent::Kind::Exit: return "Exit " + std::to_string(event.exit_code.value_or(-1));
    case RunEvent::Kind::WindowCloseRequested: return "WindowCloseRequested " + event.window_label;
    case RunEvent::Kind::WindowDestroyed: return "WindowDestroyed " + event.window_label;
  }
  return "?";
}

// The condition is tried before the clock is looked at, so it runs at least once whatever the
// limit. The limit does not interrupt a condition that blocks; it is noticed only after the
// condition returns.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// Main thread: whether a file chooser is on the screen.
bool file_chooser_shown() {
  GList* toplevels = gtk_window_list_toplevels();
  bool shown = false;
  for (GList* item = toplevels; item; item = item->next) {
    // A chooser that exists but is not visible does not count, as the test needs one that the user
    // could see.
    if (GTK_IS_FILE_CHOOSER(item->data) && gtk_widget_get_visible(GTK_WIDGET(item->data))) shown = true;
  }
  // Frees the list alone; the windows in it belong to GTK.
  g_list_free(toplevels);
  return shown;
}

class GtkExit : public ::testing::Test {
 protected:
  void SetUp() override { alarm(100); }  // a hung run is killed, not waited for
  // The alarm is cleared only after the join, so a helper thread that hangs is cut short by it as
  // well.
  void TearDown() override {
    join_threads();
    alarm(0);
  }

  // The joinable check allows repeated calls: the tests join before they read the log, and
  // TearDown joins again for those that left early.
  void join_threads() {
    for (auto& thread : threads_) {
      if (thread.joinable()) thread.join();
    }
  }

  // Builds with `configure`, opens window main, starts `scenario` on a thread of
  // its own, runs the loop and returns the exit code.
  int run(const std::function<void(AppBuilder&)>& configure, std::function<void(AppHandle&)> scenario) {
    // The builder keeps to this platform, so it is declared first and thereby destroyed last.
    auto platform = make_gtk_platform(os::make_posix_os());
    AppBuilder builder(*platform);
    configure(builder);
    builder.setup([this, scenario = std::move(scenario)](AppHandle& app) -> Result<void> {
      WindowConfig config;
      config.label = "main";
      config.url = WebviewUrl::local("index.html");
      auto window = app.create_window(std::move(config));
      if (!window) return window.error();
      // The thread gets its own copy of the scenario but only a reference to the app, and it is
      // joined after run has returned. A scenario must therefore be finished with the app once the
      // exit it asked for can complete.
      threads_.emplace_back([&app, scenario] { scenario(app); });
      return {};
    });
    Context context;
    context.identifier = "com.quillmar.gtkexit";
    context.assets = [](const std::string&) -> std::optional<AssetResponse> {
      return AssetResponse{"<!doctype html><title>index</title>", "text/html", ""};
    };
    auto built = builder.build(std::move(context));
    if (!built) {
      ADD_FAILURE() << built.error().message;
      // No test expects -1, so a failed build also shows in the comparison of the exit code.
      return -1;
    }
    return built.value()->run([this](AppHandle&, const RunEvent& event) { log.add(describe(event)); });
  }

  Log log;
  std::vector<std::thread> threads_;
};

TEST_F(GtkExit, HooksRunInOrderWhileTheLoopGoesOnAndOneThatNeverFinishesIsCut) {
  // Declared outside the hooks so that the stuck hook's callback is still there after the run.
  ExitDone kept;
  // Started before the run, because the message about the stuck hook is written while the exit is
  // going on.
  testing::internal::CaptureStderr();
  const int code = run(
      [&](AppBuilder& b) {
        b.on_exit({"recording", 10s, [&](AppHandle& app, ExitDone done) {
                     log.add(app.is_main_thread() ? "hook 1 run" : "hook 1 off the main thread");
                     // The hook returns at once and leaves finishing to this thread, so the main
                     // loop is free while the exit waits for done. The weak handle avoids keeping
                     // the app alive from here.
                     threads_.emplace_back([&, done, weak = app.weak_handle()] {
                       std::this_thread::sleep_for(100ms);
                       if (auto app = weak.lock()) {
                         app->request_exit(3);  // changes nothing
                         std::promise<void> ran;
                         // Waiting for the closure before calling done puts "posted closure ran"
                         // ahead of "hook 1 done" in the log. That order can come about only if
                         // the loop handles posted work while a hook is outstanding.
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
                   }});
        // Never calls done in its 300 ms. Storing the callback, instead of letting it go, makes
        // sure that the time limit is what ends this hook.
        b.on_exit({"stuck", 300ms, [&](AppHandle&, ExitDone done) {
                     log.add("hook 2 run");
                     kept = std::move(done);
                   }});
        // Calls done before the hook itself has returned, the opposite of the deferred first hook.
        // Its entry also shows that the hook cut off before it did not stop the sequence.
        b.on_exit({"last", 1s, [&](AppHandle&, ExitDone done) {
                     log.add("hook 3 run");
                     done();
                   }});
      },
      [](AppHandle& app) { app.request_exit(7); });
  const std::string said = testing::internal::GetCapturedStderr();
  join_threads();
  // The code of the first request stands; the later request for 3 is logged but does not replace
  // it.
  EXPECT_EQ(code, 7);
  // The second request reaches the handler again without restarting the hooks.
  EXPECT_EQ(log.entries(), (std::vector<std::string>{"Ready", "ExitRequested 7", "hook 1 run", "ExitRequested 3",
                                                     "posted closure ran", "hook 1 done", "hook 2 run", "hook 3 run", "WindowDestroyed main",
                                                     "Exit 7"}));
  EXPECT_NE(said.find("exit hook \"stuck\" did not finish within 300 ms"), std::string::npos) << said;
  if (kept) kept();  // too late: nothing happens
}

TEST_F(GtkExit, AnOpenSaveDialogIsDismissedWhenTheExitBegins) {
  std::promise<Result<std::optional<SaveDestination>>> answered;
  // Shared because both the scenario and the test body look at the answer, and a plain future can
  // be read only once.
  auto answer = answered.get_future().share();
  // Remains -1 if the scenario stops before measuring, which the time check below would accept;
  // the assertion that stopped it has then already failed the test.
  std::atomic<long long> waited_ms{-1};
  const int code = run([](AppBuilder& b) { b.add_service(ServiceKind::Dialog); },
                       [&, answer](AppHandle& app) {
                         auto window = app.get_window("main");
                         // ask_save_path returns only with the answer, so it is given to the
                         // runtime. The scenario's thread stays free to watch for the dialog and
                         // ask for the exit.
                         app.runtime().spawn([&, dialog = app.save_dialog(), window] {
                           auto asked = dialog->ask_save_path(window, "Download file", "report.pdf");
                           answered.set_value(std::move(asked));
                         });
                         auto shown = [&] {
                           std::promise<bool> seen;
                           auto result = seen.get_future();
                           // GTK's windows may be looked at only on the main thread, so the
                           // question is posted there and the answer waited for. A refused post or
                           // no answer within 5 s counts as not shown, and the probe is repeated.
                           if (!app.post_to_main([&] { seen.set_value(file_chooser_shown()); })) return false;
                           return result.wait_for(5s) == std::future_status::ready && result.get();
                         };
                         // The exit must not be requested earlier: it could then begin before the
                         // dialog is open, and nothing would be dismissed.
                         ASSERT_TRUE(eventually(shown));
                         const auto asked_exit = std::chrono::steady_clock::now();
                         app.request_exit(0);
                         ASSERT_EQ(answer.wait_for(20s), std::future_status::ready);
                         waited_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now() - asked_exit)
                                         .count();
                       });
  join_threads();
  EXPECT_EQ(code, 0);
  // Checked without waiting, since get on an unanswered future would block the test.
  ASSERT_EQ(answer.wait_for(0s), std::future_status::ready);
  const auto& result = answer.get();
  ASSERT_TRUE(result.ok()) << result.error().message;
  // Three outcomes are possible: an error, a destination, or success without one. Dismissal has to
  // be the last of these, so the caller sees no failure.
  EXPECT_FALSE(result.value().has_value()) << "dismissed, as a user's cancel";
  // Far below the dialog's own bound of 30 minutes.
  EXPECT_LT(waited_ms.load(), 20'000);
  EXPECT_EQ(log.entries(), (std::vector<std::string>{"Ready", "ExitRequested 0", "WindowDestroyed main", "Exit 0"}));
}

}  // namespace
}  // namespace qm::fw
