/*
 * Checks that a Registry ends the process when a command name is added a second time, and that a
 * Lifecycle runs the steps of the stage it is asked for in the order they were added. A setup
 * stage ends at its first failing step and hands that step's error to its caller. The lifecycle
 * steps append to one list, which shows what ran.
 */
#include "framework/registry.hpp"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "harness.hpp"

namespace qm::fw::headless::testing {
namespace {

TEST(RegistryDeathTest, ACommandRegisteredTwiceIsFatal) {
  const struct {
    const char* what;
    void (*twice)(Registry& registry);
  } cases[] = {
      {"command",
       [](Registry& r) { r.add_command({"ping", {}, RunOn::Main, {}}).add_command({"ping", {}, RunOn::Task, {}}); }},
  };
  for (const auto& c : cases) {
    EXPECT_DEATH(
        {
          Harness h;
          AppBuilder builder(h.platform);
          Registry registry(builder);
          c.twice(registry);
        },
        "registered twice")
        << c.what;
  }
}

TEST(Lifecycle, AStageRunsOnlyItsOwnStepsInOrderAndStopsAtTheFirstError) {
  std::vector<std::string> ran;
  Lifecycle lifecycle;
  const auto step = [&](const char* name, bool ok) {
    return [&ran, name, ok](AppHandle&) -> Result<void> {
      ran.push_back(name);
      if (!ok) return make_error(std::string(name) + " failed");
      return {};
    };
  };
  lifecycle.add_setup_step({SetupStage::ManagedState, step("first", true)});
  lifecycle.add_setup_step({SetupStage::OtherWindows, step("other stage", true)});
  lifecycle.add_setup_step({SetupStage::ManagedState, step("second", false)});
  lifecycle.add_setup_step({SetupStage::ManagedState, step("third", true)});
  lifecycle.add_exit_step({ExitStage::RestoreWindows, [&](AppHandle&) { ran.push_back("restore"); }});
  lifecycle.add_exit_step({ExitStage::EndWork, [&](AppHandle&) { ran.push_back("end"); }});
  Harness h;
  h.run([&](HeadlessApp& app) {
    auto done = lifecycle.run_setup_stage(SetupStage::ManagedState, app);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().message, "second failed");
    // No step was added for this stage, and an empty stage counts as a success.
    EXPECT_TRUE(lifecycle.run_setup_stage(SetupStage::BeforeWindows, app));
    lifecycle.run_exit_stage(ExitStage::EndWork, app);
  });
  // "third" is missing because it follows the failing step, "other stage" and "restore" because
  // their stages were not run.
  EXPECT_THAT(ran, ::testing::ElementsAre("first", "second", "end"));
}

}  // namespace
}  // namespace qm::fw::headless::testing
