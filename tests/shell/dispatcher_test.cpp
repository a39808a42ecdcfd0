#include "shell/dispatcher.hpp"

#include <atomic>
#include <filesystem>
#include <optional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "config/permissions.hpp"
#include "framework/headless/headless_platform.hpp"

namespace qm::shell {
namespace {

using fw::headless::FakeOs;
using fw::headless::HeadlessApp;
using fw::headless::HeadlessPlatform;
using ::testing::HasSubstr;

// Bodies that record which one ran, and on which thread.
struct Recorder {
  std::vector<std::string> ran;
  std::vector<bool> on_main;
  std::string retired;
  fw::AppHandle* app = nullptr;

  CommandBodies bodies() {
    CommandBodies b;
    auto mark = [this](const char* name) {
      ran.push_back(name);
      on_main.push_back(app->is_main_thread());
      return nlohmann::json(name);
    };
    b.chat_present = [mark](fw::AppHandle&, const WindowPtr&) { return CommandResult(mark("chat")); };
    b.overlay_command = [mark](fw::AppHandle&, const WindowPtr&, const nlohmann::json&) {
      return CommandResult(mark("overlay"));
    };
    b.file_viewer_status = [mark](const WindowPtr&) { return CommandResult(mark("status")); };
    b.file_viewer_retire = [this, mark](const WindowPtr&, file_viewer::FileState&, const std::string& id) {
      retired = id;
      return CommandResult(mark("retire"));
    };
    b.file_viewer_perform = [mark](fw::AppHandle&, const WindowPtr&, file_viewer::FileState&,
                                   const nlohmann::json&) { return CommandResult(mark("perform")); };
    return b;
  }
};

class Dispatcher : public ::testing::Test {
 protected:
  // Runs one call from window `main` showing `url` and returns its reply.
  Result<nlohmann::json> call(const std::string& command, nlohmann::json args,
                              const std::string& url = "https://www.quillmar.example/app") {
    auto os = std::make_shared<FakeOs>(dir_);
    HeadlessPlatform platform(os);
    fw::AppBuilder builder(platform);
    builder.manage(std::make_shared<file_viewer::FileState>());
    auto bodies = recorder_.bodies();
    builder.invoke_handler([bodies](fw::AppHandle& app, fw::Invocation& invocation) {
      return invoke_handler(app, invocation, bodies);
    });
    fw::Context context;
    context.identifier = "io.quillmar.test";
    context.access = config::resolved_access_table();
    auto app = builder.build(std::move(context));
    std::optional<Result<nlohmann::json>> reply;
    platform.set_driver([&](HeadlessApp& headless) {
      recorder_.app = &headless;
      fw::WindowConfig config;
      config.label = "main";
      ASSERT_TRUE(headless.create_window(config).ok());
      headless.headless_window("main")->set_url(url);
      headless.invoke("main", command, std::move(args), [&](Result<nlohmann::json> r) { reply = std::move(r); });
      headless.pump_until([&] { return reply.has_value(); }, std::chrono::seconds(10));
    });
    (void)app.value()->run({});
    if (!reply) return make_error("no reply");
    return std::move(*reply);
  }

  std::filesystem::path dir_ = std::filesystem::temp_directory_path() / ("qm-dispatch-" + std::to_string(::getpid()));
  Recorder recorder_;
};

TEST_F(Dispatcher, RunsEachCommandWhereItBelongs) {
  const struct {
    const char* command;
    nlohmann::json args;
    const char* body;
    bool on_main;
  } cases[] = {
      {"tarn_file_viewer_status", nlohmann::json::object(), "status", true},
      {"tarn_file_viewer_retire", {{"requestId", "r-1"}}, "retire", true},
      {"tarn_file_viewer_perform", {{"payload", nlohmann::json::object()}}, "perform", false},
      {"tarn_chat_present", nlohmann::json::object(), "chat", false},
  };
  for (const auto& c : cases) {
    recorder_ = {};
    auto reply = call(c.command, c.args);
    ASSERT_TRUE(reply.ok()) << c.command << ": " << reply.error().message;
    EXPECT_EQ(reply.value(), c.body);
    ASSERT_EQ(recorder_.ran.size(), 1u) << c.command;
    EXPECT_EQ(recorder_.on_main[0], c.on_main) << c.command;
  }
  EXPECT_EQ(call("tarn_file_viewer_retire", {{"requestId", "r-2"}}).ok(), true);
  EXPECT_EQ(recorder_.retired, "r-2");
}

TEST_F(Dispatcher, NamesMatchExactlyAndArgumentsAreChecked) {
  const struct {
    const char* command;
    nlohmann::json args;
    const char* error;
  } cases[] = {
      // Not in the access table at all: refused before the dispatcher.
      {"TARN_FILE_VIEWER_STATUS", nlohmann::json::object(), "not allowed"},
      {"tarn_file_viewer", nlohmann::json::object(), "not allowed"},
      {"tarn_file_viewer_retire", nlohmann::json::object(), "invalid args `requestId`"},
      {"tarn_file_viewer_retire", {{"requestId", 7}}, "invalid args `requestId`"},
      {"tarn_file_viewer_perform", nlohmann::json::object(), "invalid args `payload`"},
  };
  for (const auto& c : cases) {
    recorder_ = {};
    auto reply = call(c.command, c.args);
    ASSERT_FALSE(reply.ok()) << c.command;
    EXPECT_THAT(reply.error().message, HasSubstr(c.error)) << c.command;
    EXPECT_TRUE(recorder_.ran.empty()) << c.command;
  }
}

TEST(DispatcherBodies, UnbuiltCommandsAnswerAClearError) {
  auto bodies = program_command_bodies();
  auto os = std::make_shared<FakeOs>(std::filesystem::temp_directory_path());
  HeadlessPlatform platform(os);
  fw::AppBuilder builder(platform);
  auto app = builder.build(fw::Context{});
  auto chat = bodies.chat_present(app.value()->handle(), nullptr);
  ASSERT_FALSE(chat.ok());
  EXPECT_EQ(chat.error().message, "tarn_chat_present is not available in this build.");
}

}  // namespace
}  // namespace qm::shell
