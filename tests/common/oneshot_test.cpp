#include "common/oneshot.hpp"

#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "os/os.hpp"

namespace qm::oneshot {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

os::Clock& clock() { return os::system_clock(); }

TEST(Oneshot, DeliversAValueSentFromAnotherThread) {
  auto [tx, rx] = channel<std::unique_ptr<std::string>>();
  std::thread sender([tx = std::move(tx)]() mutable {
    std::this_thread::sleep_for(10ms);
    tx.send(std::make_unique<std::string>("done"));
  });
  auto result = rx.recv_for(clock(), 10s);
  sender.join();
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result.value(), "done");
}

TEST(Oneshot, KeepsAValueSentBeforeTheReceiverWaits) {
  auto [tx, rx] = channel<int>();
  EXPECT_TRUE(tx.send(7));
  EXPECT_FALSE(tx.send(8));  // once only
  { auto spent = std::move(tx); }  // dropping a spent sender changes nothing

  auto result = rx.recv_for(clock(), std::chrono::hours::max());  // deadline saturates, value is there
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result.value(), 7);
  EXPECT_TRUE(rx.recv_for(clock(), 0s).disconnected());  // taken
}

TEST(Oneshot, TimesOutWhileTheSenderIsAlive) {
  auto [tx, rx] = channel<int>();
  const auto start = Clock::now();
  auto result = rx.recv_for(clock(), 30ms);
  EXPECT_TRUE(result.timed_out());
  EXPECT_GE(Clock::now() - start, 30ms);
  EXPECT_TRUE(rx.recv_until(clock(), clock().monotonic_now() - 1s).timed_out());

  // Still usable after a timeout.
  tx.send(1);
  EXPECT_TRUE(rx.recv_for(clock(), 0s).has_value());
}

TEST(Oneshot, ReportsASenderDroppedWithoutSending) {
  {
    auto [tx, rx] = channel<int>();
    { auto gone = std::move(tx); }
    EXPECT_TRUE(rx.recv_for(clock(), 10s).disconnected());
  }
  {
    auto [tx, rx] = channel<int>();
    const auto start = Clock::now();
    std::thread dropper([tx = std::move(tx)]() mutable {
      std::this_thread::sleep_for(20ms);
      auto gone = std::move(tx);
    });
    auto result = rx.recv_for(clock(), 10s);
    dropper.join();
    EXPECT_TRUE(result.disconnected());
    EXPECT_LT(Clock::now() - start, 5s);
  }
}

TEST(Oneshot, SendFailsWhenTheReceiverIsGone) {
  auto [tx, rx] = channel<std::shared_ptr<int>>();
  { auto gone = std::move(rx); }
  auto value = std::make_shared<int>(1);
  EXPECT_FALSE(tx.send(value));
  EXPECT_EQ(value.use_count(), 1);  // nothing keeps it alive
}

}  // namespace
}  // namespace qm::oneshot
