#include "framework/registry.hpp"

#include <gtest/gtest.h>

#include "harness.hpp"

namespace qm::fw::headless::testing {
namespace {

TEST(RegistryDeathTest, ACommandOrPageModuleRegisteredTwiceIsFatal) {
  const struct {
    const char* what;
    void (*twice)(Registry& registry);
  } cases[] = {
      {"command",
       [](Registry& r) { r.add_command({"ping", {}, RunOn::Main, {}}).add_command({"ping", {}, RunOn::Task, {}}); }},
      {"page module", [](Registry& r) { r.add_page_module({"a.js", "1"}).add_page_module({"a.js", "2"}); }},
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

}  // namespace
}  // namespace qm::fw::headless::testing
