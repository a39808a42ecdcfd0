#include <array>

#include <gtest/gtest.h>

#include "framework/headless/fake_os.hpp"

namespace qm::fw::headless {
namespace {

using namespace std::chrono_literals;

TEST(FakeOs, ClockMovesOnlyWhenTold) {
  FakeOs os("/tmp/root");
  auto& clock = os.fake_clock();
  const auto start = clock.monotonic_now();
  const auto wall = clock.unix_time_ms();
  EXPECT_EQ(clock.monotonic_now(), start);
  clock.sleep_for(190s);  // returns at once
  clock.advance(3s);
  clock.advance(-5s);
  EXPECT_EQ(clock.monotonic_now() - start, 193s);
  EXPECT_EQ(clock.unix_time_ms() - wall, 193'000);
  EXPECT_EQ(clock.total_slept(), 190s);
  clock.set_unix_time_ms(0);
  EXPECT_EQ(clock.unix_time_ms(), 0);
  EXPECT_EQ(clock.monotonic_now() - start, 193s);
}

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

  os.fail_next("app_config_dir", "no config folder");
  os.fail_always("executable_path", "unknown");
  auto config = os.app_config_dir("io.q");
  ASSERT_FALSE(config);
  EXPECT_EQ(config.error().message, "no config folder");
  EXPECT_TRUE(os.app_config_dir("io.q"));
  EXPECT_FALSE(os.executable_path());
  EXPECT_FALSE(os.executable_path());
  EXPECT_TRUE(os.resource_dir());
  os.clear_failures();
  EXPECT_TRUE(os.executable_path());
}

}  // namespace
}  // namespace qm::fw::headless
