/*
 * Drives the fake OS through its clock, its random bytes, its folders and its injected failures.
 * The clock tests share one pattern: a second thread blocks on the fake clock, the test polls
 * waiters() in real time until that thread is counted, and only then moves the clock or changes
 * the awaited state. The join that follows makes the thread's result readable without a lock. Fake
 * time moves here by advance() or by a sleep, so waits of an hour finish in moments.
 */
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "common/oneshot.hpp"
#include "os/fake/fake_os.hpp"

namespace qm::os::fake {
namespace {

using namespace std::chrono_literals;

// Real time, bounded: for a thread of the test to reach its wait.
bool eventually(const std::function<bool()>& done) {
  // Up to 10,000 naps of at least 1 ms give a bound of ten seconds or a little more. The last call
  // below catches a condition that became true during the final nap.
  for (int i = 0; i < 10'000 && !done(); ++i) std::this_thread::sleep_for(1ms);
  return done();
}

// Sleeps and advances add to both the monotonic and the wall clock. Setting the wall clock
// afterwards leaves the monotonic one alone.
TEST(FakeOs, ClockMovesOnlyWhenTold) {
  FakeOs os("/tmp/root");
  auto& clock = os.fake_clock();
  const auto start = clock.monotonic_now();
  const auto wall = clock.unix_time_ms();
  EXPECT_EQ(clock.monotonic_now(), start);
  clock.sleep_for(190s);  // returns at once
  clock.advance(3s);
  // A negative step is ignored: 190 s + 3 s gives the 193 s checked below, not 188 s.
  clock.advance(-5s);
  EXPECT_EQ(clock.monotonic_now() - start, 193s);
  EXPECT_EQ(clock.unix_time_ms() - wall, 193'000);
  // Only sleeps are counted here; the 3 s that came from advance() are left out.
  EXPECT_EQ(clock.total_slept(), 190s);
  clock.set_unix_time_ms(0);
  EXPECT_EQ(clock.unix_time_ms(), 0);
  EXPECT_EQ(clock.monotonic_now() - start, 193s);
}

TEST(FakeClock, AnHourLongReceiveEndsWhenTheClockHasMovedAnHour) {
  FakeClock clock;
  auto [tx, rx] = oneshot::channel<int>();
  std::optional<oneshot::RecvResult<int>> result;
  // The receiver moves into the closure, while result is shared by reference and is read only
  // after the join.
  std::thread waiter([&, rx = std::move(rx)]() mutable { result = rx.recv_for(clock, 3600s); });
  // The hour counts from the moment recv_for is called. Moving the clock before the waiter is
  // counted could put its deadline later than the advances below reach.
  ASSERT_TRUE(eventually([&] { return clock.waiters() == 1; }));
  clock.advance(3599s);
  clock.sleep_for(500ms);  // a sleep moves the clock too
  // 3599 s + 0.5 s is half a second short of the deadline, so the waiter must still be there. The
  // next 0.5 s completes the 3600 s exactly.
  EXPECT_EQ(clock.waiters(), 1u);
  clock.advance(500ms);
  waiter.join();
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->timed_out());
  EXPECT_EQ(clock.waiters(), 0u);
}

TEST(FakeClock, AValueSentBeforeTheDeadlineWins) {
  FakeClock clock;
  {
    // Sent while the receiver waits.
    auto [tx, rx] = oneshot::channel<int>();
    std::optional<oneshot::RecvResult<int>> result;
    std::thread waiter([&, rx = std::move(rx)]() mutable { result = rx.recv_for(clock, 180s); });
    ASSERT_TRUE(eventually([&] { return clock.waiters() == 1; }));
    // The clock stands still in this block, so it is the value alone that ends the wait.
    tx.send(5);
    waiter.join();
    ASSERT_TRUE(result && result->has_value());
    EXPECT_EQ(result->value(), 5);
  }
  {
    // Sent, then the deadline passed before the receiver looked.
    auto [tx, rx] = oneshot::channel<int>();
    // The deadline is fixed before the clock moves. Ten seconds later it lies 7 s in the past, and
    // recv_until still hands over the value that was already sent.
    const auto deadline = clock.monotonic_now() + 3s;
    tx.send(6);
    clock.advance(10s);
    auto result = rx.recv_until(clock, deadline);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result.value(), 6);
  }
}

// The shape of a host that waits for a state another thread sets, with a
// deadline, on its own mutex and condition variable.
TEST(FakeClock, AConditionWaitEndsOnItsStateOrItsDeadline) {
  FakeClock clock;
  std::mutex mutex;
  std::condition_variable changed;
  std::string state = "starting";
  // The state is compared with the mutex held, and the deadline is worked out from fake time. The
  // result is true when the state was reached and false when the deadline came first.
  const auto wait_for_state = [&](const std::string& wanted, os::Duration timeout) {
    std::unique_lock lock(mutex);
    const auto deadline = clock.monotonic_now() + timeout;
    return clock.wait_until(lock, changed, deadline, [&] { return state == wanted; });
  };

  std::optional<bool> reached;
  std::thread waiter([&] { reached = wait_for_state("recording", 120s); });
  ASSERT_TRUE(eventually([&] { return clock.waiters() == 1; }));
  // One second of the 120 s is left, so only the change of state can end this wait.
  clock.advance(119s);
  {
    // Changing the state under the waiter's own mutex keeps the change from falling between its
    // check and its sleep, where the notification would be lost.
    std::lock_guard lock(mutex);
    state = "recording";
  }
  changed.notify_all();
  waiter.join();
  EXPECT_EQ(reached, std::optional<bool>(true));

  std::optional<bool> paused;
  std::thread second([&] { paused = wait_for_state("paused", 3s); });
  ASSERT_TRUE(eventually([&] { return clock.waiters() == 1; }));
  // Reaching the deadline exactly is enough to end the wait. The state is still "recording", so
  // the answer is false.
  clock.advance(3s);
  second.join();
  EXPECT_EQ(paused, std::optional<bool>(false));
}

// An advance racing with a waiter's look at the time must still end its wait.
TEST(FakeClock, NoAdvanceIsMissedByAWaiter) {
  FakeClock clock;
  for (int round = 0; round < 200; ++round) {
    std::mutex mutex;
    // No one notifies this variable and the predicate stays false, which leaves the clock as the
    // only thing that can end the wait.
    std::condition_variable never;
    // Taken before the thread starts, so the single advance of 1 s reaches the deadline whichever
    // thread gets ahead.
    const auto deadline = clock.monotonic_now() + 1s;
    // Atomic because the test polls it while the waiter may be writing it.
    std::atomic<bool> ended{false};
    std::thread waiter([&] {
      std::unique_lock lock(mutex);
      clock.wait_until(lock, never, deadline, [] { return false; });
      ended = true;
    });
    // Yielding in the odd rounds gives the waiter a chance to get further before the advance, so
    // the two threads meet at different points.
    if (round % 2 == 1) std::this_thread::yield();
    clock.advance(1s);
    // A missed wake-up would leave the waiter until its 60 s real-time bound.
    EXPECT_TRUE(eventually([&] { return ended.load(); })) << "round " << round;
    // A std::thread destroyed while still joinable terminates the program. The check above lets
    // the round go on after a failure, so the join is still reached.
    waiter.join();
  }
}

// sleep_until answers true when a stop ended it and false when the clock reached the deadline.
TEST(FakeClock, ASleepUntilEndsWhenTheClockGetsThereOrAtOnceOnAStop) {
  FakeClock clock;
  std::stop_source stop;
  std::optional<bool> stopped;
  std::thread sleeper([&] { stopped = clock.sleep_until(clock.monotonic_now() + 3600s, stop.get_token()); });
  // The sleeper reads the clock itself to form its deadline, so the clock may not move until it is
  // counted as waiting.
  ASSERT_TRUE(eventually([&] { return clock.waiters() == 1; }));
  clock.advance(3599s);
  EXPECT_EQ(clock.waiters(), 1u);
  const auto before_stop = clock.monotonic_now();
  stop.request_stop();
  sleeper.join();
  EXPECT_EQ(stopped, std::optional<bool>(true));
  EXPECT_EQ(clock.monotonic_now(), before_stop) << "the stop does not move the clock";

  std::stop_source never;
  std::optional<bool> slept;
  std::thread second([&] { slept = clock.sleep_until(clock.monotonic_now() + 5s, never.get_token()); });
  ASSERT_TRUE(eventually([&] { return clock.waiters() == 1; }));
  clock.advance(5s);
  second.join();
  EXPECT_EQ(slept, std::optional<bool>(false));

  // The stop source from the first part stays stopped. No thread advances the clock here, so the
  // call has to return by itself.
  EXPECT_TRUE(clock.sleep_until(clock.monotonic_now() + 5s, stop.get_token())) << "already stopped";
}

// Equal seeds give equal bytes and seed 8 gives others. A second draw from the same object goes on
// in the sequence instead of repeating the first.
TEST(FakeOs, RandomBytesAreDeterministicPerSeed) {
  FakeOs a("/r", 7), b("/r", 7), c("/r", 8);
  std::array<std::uint8_t, 16> x{}, y{}, z{}, next{};
  ASSERT_TRUE(a.random_bytes(x));
  ASSERT_TRUE(b.random_bytes(y));
  ASSERT_TRUE(c.random_bytes(z));
  ASSERT_TRUE(a.random_bytes(next));
  EXPECT_EQ(x, y);
  EXPECT_NE(x, z);
  EXPECT_NE(x, next);
}

TEST(FakeOs, FoldersLieUnderTheRootAndFailOnRequest) {
  FakeOs os("/root");
  EXPECT_EQ(os.roaming_app_data_dir("io.q").value(), "/root/roaming/io.q");
  EXPECT_EQ(os.local_app_data_dir("io.q").value(), "/root/local/io.q");
  EXPECT_EQ(os.app_config_dir("io.q").value(), "/root/config/io.q");
  EXPECT_EQ(os.executable_path().value(), "/root/bin/quillmar");
  EXPECT_EQ(os.resource_dir().value(), "/root/bin");
  EXPECT_EQ(os.process_id(), FakeOs::default_process_id);

  // Failures are keyed by method name. fail_next is used up by one call, while fail_always holds
  // until clear_failures().
  os.fail_next("app_config_dir", "no config folder");
  os.fail_always("executable_path", "unknown");
  auto config = os.app_config_dir("io.q");
  ASSERT_FALSE(config);
  EXPECT_EQ(config.error().message, "no config folder");
  EXPECT_TRUE(os.app_config_dir("io.q"));
  EXPECT_FALSE(os.executable_path());
  EXPECT_FALSE(os.executable_path());
  // The folder of the executable is still available: a failure set for executable_path does not
  // spread to resource_dir.
  EXPECT_TRUE(os.resource_dir());
  os.clear_failures();
  EXPECT_TRUE(os.executable_path());
}

}  // namespace
}  // namespace qm::os::fake
