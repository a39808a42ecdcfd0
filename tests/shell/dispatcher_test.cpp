/*
 * Sends single page calls through the invoke handler and checks the reply the page gets. Each test
 * passes a registering function and a PageCall to one helper, which builds a headless app, derives
 * both the handler and the access table from the same registry, and pumps until the reply arrives.
 * Small test commands show on which thread a body runs and how a thrown value becomes an error,
 * while the program's own subsystems are used for argument and permission errors. Registration has
 * to come before the handler and the table are made, since both are computed from the registered
 * commands.
 */
#include "shell/dispatcher.hpp"
#include "shell/pages.hpp"

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>

#include <gtest/gtest.h>

#include "config/permissions.hpp"
#include "framework/headless/headless_platform.hpp"
#include "shell/messages.hpp"
#include "shell/subsystems.hpp"

namespace qm::shell {
namespace {

using os::fake::FakeOs;
using fw::headless::HeadlessApp;
using fw::headless::HeadlessPlatform;

// The default URL of a call, on the one host that test_command admits, so a call passes the gate
// unless it says otherwise.
const std::string www_page = "https://www.quillmar.example/app";
using testing::local_page;

struct PageCall {
  std::string command;
  nlohmann::json args = nlohmann::json::object();
  std::string window = "main";
  std::string url = www_page;
};

// Registers with `add`, opens windows `main` and `tarn-overlay` at the call's
// URL and returns the reply the page receives.
Result<nlohmann::json> call(const std::function<void(fw::Registry&)>& add, const PageCall& c) {
  HeadlessPlatform platform(std::make_shared<FakeOs>(std::filesystem::temp_directory_path()));
  fw::AppBuilder builder(platform);
  fw::Registry registry(builder);
  add(registry);
  // Must follow add, because the commands are read from the registry at this point and again for
  // the access table.
  builder.invoke_handler(make_invoke_handler(registry.commands()));
  fw::Context context;
  context.identifier = "io.quillmar.test";
  context.access = config::resolved_access_table(registry.commands());
  auto app = builder.build(std::move(context));
  // Stays empty until the callback runs, which tells a missing reply apart from an error reply.
  std::optional<Result<nlohmann::json>> reply;
  platform.set_driver([&](HeadlessApp& headless) {
    // Both windows are opened whichever one calls, so a refusal comes from the access rules and
    // not from a missing window.
    for (const char* label : {"main", "tarn-overlay"}) {
      fw::WindowConfig window;
      window.label = label;
      // A failed assertion leaves only this lambda; the call is then never made and the helper
      // returns "no reply".
      ASSERT_TRUE(headless.create_window(window).ok());
      headless.headless_window(label)->set_url(c.url);
    }
    headless.invoke(c.window, c.command, c.args, [&](Result<nlohmann::json> r) { reply = std::move(r); });
    // A command on a task can answer after invoke has returned, so the loop is pumped until the
    // reply is there, for at most ten seconds.
    headless.pump_until([&] { return reply.has_value(); }, std::chrono::seconds(10));
  });
  (void)app.value()->run({});
  if (!reply) return make_error("no reply");
  return std::move(*reply);
}

// Commands of a test subsystem, admitted from `main` on the www. host.
fw::Command test_command(const char* name, fw::RunOn run_on, decltype(fw::Command::body) body) {
  return {name, {config::remote_page("main", "www.quillmar.example")}, run_on, std::move(body)};
}

TEST(Dispatcher, RunsEachCommandWhereItsRegistrationSays) {
  for (auto run_on : {fw::RunOn::Main, fw::RunOn::Task}) {
    // Atomic because with RunOn::Task the body may write these from another thread while the
    // test's thread waits.
    std::atomic<int> ran{0};
    std::atomic<bool> on_main{false};
    auto reply = call(
        [&](fw::Registry& r) {
          r.add_command(test_command("probe", run_on, [&](fw::AppHandle& app, const fw::Invocation& c) {
            ++ran;
            on_main = app.is_main_thread();
            // Echoing the arguments lets the test see that they reach the body, and the result
            // reaches the page, unchanged.
            return Result<nlohmann::json>(c.args);
          }));
        },
        {"probe", {{"n", 1}}});
    ASSERT_TRUE(reply.ok()) << reply.error().message;
    EXPECT_EQ(reply.value(), nlohmann::json({{"n", 1}}));
    // Guards against a command being run a second time, which the reply alone would not reveal.
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(on_main, run_on == fw::RunOn::Main);
  }
}

TEST(Dispatcher, AThrowOfAnyKindReachesThePageAsAnError) {
  // Both ways of running are paired with both kinds of throw. An int carries no text, so the page
  // gets the fixed message; a standard exception's what() is passed on as it is.
  const struct {
    fw::RunOn run_on;
    std::function<void()> fail;
    const char* error;
  } cases[] = {
      {fw::RunOn::Task, [] { throw 42; }, messages::command_failed_text},
      {fw::RunOn::Task, [] { throw std::runtime_error("disk on fire"); }, "disk on fire"},
      {fw::RunOn::Main, [] { throw 42; }, messages::command_failed_text},
      {fw::RunOn::Main, [] { throw std::runtime_error("disk on fire"); }, "disk on fire"},
  };
  for (const auto& c : cases) {
    auto reply = call(
        [&](fw::Registry& r) {
          r.add_command(test_command("boom", c.run_on, [&](fw::AppHandle&, const fw::Invocation&) {
            c.fail();
            // Not reached, as each fail throws, but the body needs a return of this type to fit
            // the command's signature.
            return Result<nlohmann::json>(nullptr);
          }));
        },
        {"boom"});
    ASSERT_FALSE(reply.ok()) << c.error;
    EXPECT_EQ(reply.error().message, c.error);
  }
}

TEST(Dispatcher, ProgramCommandsCheckTheirArguments) {
  // The cases cover a missing argument, one of the wrong type, arguments that are an array instead
  // of an object, and an unknown key inside a struct. The overlay cases name their own window and
  // the local page, since the defaults would be refused before any argument is looked at.
  const struct {
    PageCall call;
    const char* error;
  } cases[] = {
      {{"tarn_file_viewer_retire"},
       "invalid args `requestId` for command `tarn_file_viewer_retire`: expected a string"},
      {{"tarn_file_viewer_retire", {{"requestId", 7}}},
       "invalid args `requestId` for command `tarn_file_viewer_retire`: expected a string"},
      {{"tarn_file_viewer_perform"},
       "invalid args `payload` for command `tarn_file_viewer_perform`: expected struct Payload"},
      {{"tarn_file_viewer_perform", nlohmann::json::array()},
       "invalid args `payload` for command `tarn_file_viewer_perform`: expected struct Payload"},
      {{"tarn_overlay_command", nlohmann::json::object(), "tarn-overlay", local_page},
       "invalid args `input` for command `tarn_overlay_command`: expected struct Input"},
      {{"tarn_overlay_command", {{"input", {{"kind", "open"}}}}, "tarn-overlay", local_page},
       "invalid args `input` for command `tarn_overlay_command`: expected struct Input: Unknown key \"kind\"."},
      // A local page passes the gate but not the command's own caller check.
      {{"tarn_chat_present", nlohmann::json::object(), "main", local_page},
       "Open Tarn from the original Quillmar app."},
      // Names match exactly; others are refused before the dispatcher.
      {{"TARN_FILE_VIEWER_STATUS"}, "Command TARN_FILE_VIEWER_STATUS not allowed for this window and page."},
      {{"tarn_file_viewer"}, "Command tarn_file_viewer not allowed for this window and page."},
  };
  for (const auto& c : cases) {
    // Uses the program's real registrations, so the exact error texts come from its own commands.
    auto reply = call(register_subsystems, c.call);
    ASSERT_FALSE(reply.ok()) << c.call.command;
    EXPECT_EQ(reply.error().message, c.error) << c.call.command << " " << c.call.args.dump();
  }
}

}  // namespace
}  // namespace qm::shell
