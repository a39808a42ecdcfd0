/*
 * Runs whole headless applications and compares the order of their run events and exit codes with
 * what is expected. Drivers and setup hooks add their own marks to the harness's event list, so
 * one sequence shows where they fall among the loop's events. Closures posted from other threads
 * run when the main thread pumps, which is why the tests can touch plain vectors without a lock.
 */
#include <atomic>
#include <chrono>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "harness.hpp"

namespace qm::fw::headless::testing {
namespace {

using ::testing::ElementsAre;

TEST(HeadlessLoop, RunsReadySetupDriverThenExits) {
  struct Case {
    const char* name;
    std::optional<int> requested;
    int expected;
  };
  // Without a request the loop ends with code 0 once the driver returns; with request_exit(7) the
  // 7 reaches both exit events and the return value.
  for (const Case& c : {Case{"no request", std::nullopt, 0}, Case{"requested code", 7, 7}}) {
    SCOPED_TRACE(c.name);
    Harness h;
    int code = h.run(
        [&](HeadlessApp& app) {
          h.events.push_back("driver");
          Harness::open(app, Harness::window("main"));
          if (c.requested) app.request_exit(*c.requested);
        },
        [&](AppBuilder& b) {
          b.setup([&](AppHandle& app) -> Result<void> {
            EXPECT_TRUE(app.is_main_thread());
            h.events.push_back("setup");
            return {};
          });
        });
    const std::string code_text = std::to_string(c.expected);
    EXPECT_EQ(code, c.expected);
    // The driver leaves its window open. The loop destroys it between the exit request and the
    // final Exit.
    EXPECT_THAT(h.events, ElementsAre("Ready", "setup", "driver", "ExitRequested " + code_text, "WindowDestroyed main",
                                      "Exit " + code_text));
  }
}

TEST(HeadlessLoop, FailedSetupEndsWithCodeOneAndSkipsTheDriver) {
  Harness h;
  ::testing::internal::CaptureStderr();
  int code = h.run([&](HeadlessApp&) { h.events.push_back("driver"); },
                   [](AppBuilder& b) { b.setup([](AppHandle&) -> Result<void> { return make_error("no config"); }); });
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, 1);
  // A failed setup goes straight to Exit, with no ExitRequested in between.
  EXPECT_THAT(h.events, ElementsAre("Ready", "Exit 1"));
  EXPECT_NE(err.find("Failed to setup app: no config\n"), std::string::npos) << err;
}

TEST(HeadlessLoop, PostToMainIsInlineOnMainFifoFromOthersAndRefusedAfterEnd) {
  Harness h;
  auto application = h.build();
  auto& app = static_cast<HeadlessApp&>(application->handle());
  std::vector<int> order;
  // The building thread is the main thread before the loop starts too, as on GTK.
  ASSERT_TRUE(app.post_to_main([&] { order.push_back(-1); }));
  EXPECT_EQ(order, std::vector<int>{-1});

  h.platform.set_driver([&](HeadlessApp& app) {
    EXPECT_EQ(order, std::vector<int>{-1});
    bool ran = false;
    EXPECT_TRUE(app.post_to_main([&] { ran = true; }));
    EXPECT_TRUE(ran);  // inline

    std::thread poster([&] {
      for (int i = 0; i < 200; ++i) EXPECT_TRUE(app.post_to_main([&order, i] { order.push_back(i); }));
    });
    // Pumping runs the posted closures on this thread, so order is read and changed by one thread
    // only. The 201 entries are the early -1 and the 200 posts.
    EXPECT_TRUE(app.pump_until([&] { return order.size() == 201; }, std::chrono::seconds(10)));
    poster.join();
  });
  EXPECT_EQ(application->run({}), 0);
  ASSERT_EQ(order.size(), 201u);
  // The -1 sits at index 0, so post i is found at i + 1.
  for (int i = 0; i < 200; ++i) ASSERT_EQ(order[i + 1], i);

  auto token = std::make_shared<int>(0);
  // The weak pointer watches the token, whose only owner becomes the closure, and so shows whether
  // that closure was destroyed.
  std::weak_ptr<int> alive = token;
  bool ran = false;
  std::thread late([&, token = std::move(token)]() mutable {
    EXPECT_FALSE(app.post_to_main([&ran, token = std::move(token)] { ran = true; }));
  });
  late.join();
  EXPECT_FALSE(ran);
  EXPECT_TRUE(alive.expired());  // the refused closure is not kept
}

TEST(HeadlessLoop, PumpUntilIsBounded) {
  Harness h;
  h.run([](HeadlessApp& app) {
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(app.pump_until([] { return false; }, std::chrono::milliseconds(30)));
    auto waited = std::chrono::steady_clock::now() - start;
    // The lower bound is the exact timeout. The upper one is wide, so that a busy machine does not
    // fail the test.
    EXPECT_GE(waited, std::chrono::milliseconds(30));
    EXPECT_LT(waited, std::chrono::seconds(5));
  });
}

TEST(HeadlessLoop, ClosingTheLastWindowRequestsExit) {
  Harness h;
  int code = h.run([&](HeadlessApp& app) {
    auto a = Harness::open(app, Harness::window("a"));
    auto b = Harness::open(app, Harness::window("b"));
    ASSERT_TRUE(a->close());
    EXPECT_FALSE(a->show()) << "a closing window refuses operations";
    // close() only starts the closing; the window is gone after the pump.
    app.pump();
    EXPECT_EQ(app.get_window("a"), nullptr);
    // Window b is still open, so no exit is requested yet.
    EXPECT_FALSE(app.requested_exit_code());
    ASSERT_TRUE(b->close());
    app.pump();
    EXPECT_EQ(app.requested_exit_code(), 0);
    h.events.push_back("driver end");
  });
  EXPECT_EQ(code, 0);
  // The exit code is known while the driver runs, but the ExitRequested event is delivered after
  // the driver has returned.
  EXPECT_THAT(h.events, ElementsAre("Ready", "WindowCloseRequested a", "WindowDestroyed a", "WindowCloseRequested b",
                                    "WindowDestroyed b", "driver end", "ExitRequested 0", "Exit 0"));
}

}  // namespace
}  // namespace qm::fw::headless::testing
