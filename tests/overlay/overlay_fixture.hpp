// The overlay behind the real dispatcher and bridge gate, on a headless
// application whose fake clock moves only when a test moves it.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "capture/capture.hpp"
#include "common/json.hpp"
#include "config/hosts.hpp"
#include "config/permissions.hpp"
#include "framework/headless/headless_platform.hpp"
#include "overlay/controls.hpp"
#include "overlay/page_state.hpp"
#include "overlay/register.hpp"
#include "overlay/state.hpp"
#include "shell/dispatcher.hpp"

namespace qm::overlay::testing {

// Two actor ids in the page's form.
inline constexpr const char* actor_a = "0f8fad5b-d9cb-469f-a165-70867728950e";
inline constexpr const char* actor_b = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

using os::fake::FakeClock;
using os::fake::FakeOs;
using fw::headless::HeadlessApp;
using fw::headless::HeadlessPlatform;
using fw::headless::HeadlessWindow;
using Json = nlohmann::json;

inline std::string www_url(const std::string& path = "/app") { return "https://" + config::www_host() + path; }

inline std::string error_of(const Result<Json>& reply) {
  return reply.ok() ? "(ok) " + reply.value().dump() : reply.error().message;
}

// A page read the applier takes: snapshot version 1 and the given keys.
inline Json page_read(Json extra = Json::object()) {
  Json read = {{"snapshot", {{"version", 1}, {"mode", "ready"}}}, {"actorId", nullptr}};
  for (auto& [key, value] : extra.items()) read[key] = value;
  return read;
}

class Session {
 public:
  Session(HeadlessApp& app, FakeClock& clock, std::shared_ptr<State> state)
      : app_(app), clock_(clock), state_(std::move(state)) {}

  HeadlessApp& app() { return app_; }
  HeadlessWindow& main() { return *app_.headless_window("main"); }
  HeadlessWindow& overlay() { return *app_.headless_window("tarn-overlay"); }
  State& state() { return *state_; }
  FakeClock& clock() { return clock_; }

  using Slot = std::shared_ptr<std::optional<Result<Json>>>;

  // tarn_chat_present from window `main` through the bridge.
  Slot chat_present() {
    auto slot = std::make_shared<std::optional<Result<Json>>>();
    app_.invoke("main", "tarn_chat_present", Json::object(), [slot](Result<Json> reply) { *slot = std::move(reply); });
    return slot;
  }
  // A control from a runtime task, as the overlay's own callers send them.
  Slot dispatch(std::string command) {
    auto slot = std::make_shared<std::optional<Result<Json>>>();
    auto weak = app_.weak_handle();
    app_.runtime().spawn([weak, slot, command = std::move(command)] {
      auto handle = weak.lock();
      if (!handle) return;
      auto outcome = dispatch_native_control(*handle, ControlInput{command, std::nullopt, std::nullopt});
      handle->post_to_main([slot, outcome = std::move(outcome)]() mutable { *slot = std::move(outcome); });
    });
    return slot;
  }

  Result<Json> wait(const Slot& slot) {
    if (!until([&] { return slot->has_value(); })) return make_error("no reply");
    return std::move(**slot);
  }

  // The DesktopCommands sent to window `main`, in order.
  std::vector<Json> dispatched() {
    static const std::string head = "eval window.__quillmarTarnNativeDispatch && window.__quillmarTarnNativeDispatch(";
    std::vector<Json> commands;
    for (const auto& op : main().operations()) {
      if (op.rfind(head, 0) != 0) continue;
      auto parsed = json::read(op.substr(head.size(), op.size() - head.size() - 2));
      commands.push_back(parsed ? parsed.value() : Json("unreadable"));
    }
    return commands;
  }
  // Waits for the n-th dispatched command and gives its id.
  std::string dispatched_id(std::size_t n = 1) {
    if (!until([&] { return dispatched().size() >= n; })) return "none";
    return dispatched()[n - 1]["id"].get<std::string>();
  }

  // Waits until `count` threads wait on the clock, then moves it.
  bool advance_when_waiting(std::size_t count, std::chrono::milliseconds by) {
    if (!until([&] { return clock_.waiters() >= count; })) return false;
    clock_.advance(by);
    return true;
  }

  // Without running the main loop: until exactly `count` threads wait on
  // the clock (bounded, real time).
  bool waiters_become(std::size_t count) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (clock_.waiters() != count) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  void apply(const Json& value, std::uint64_t revision) {
    apply_page_state(app_, decode_page_assistant_state(value), revision);
  }
  std::size_t pending_acks() { return state_->inner.lock()->pending_acks.size(); }

  bool until(const std::function<bool()>& done) { return app_.pump_until(done, std::chrono::seconds(30)); }

 private:
  HeadlessApp& app_;
  FakeClock& clock_;
  std::shared_ptr<State> state_;
};

class OverlayTest : public ::testing::Test {
 protected:
  OverlayTest() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qm-ov-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    os_ = std::make_shared<FakeOs>(dir_ / "os");
    platform_ = std::make_unique<HeadlessPlatform>(os_);
  }
  ~OverlayTest() override {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  // Runs `steps` inside the loop, window `main` showing `url`. With
  // `exchange`, setup's overlay step runs as the program runs it (State,
  // window and presentation thread); without, the State and the overlay
  // window are made here and nothing reads the page by itself.
  void run(const std::function<void(Session&)>& steps, const std::string& url = www_url(), bool exchange = false) {
    fw::AppBuilder builder(*platform_);
    fw::Registry registry(builder);
    register_subsystem(registry);
    builder.invoke_handler(shell::make_invoke_handler(registry.commands()));
    fw::Context context;
    context.identifier = "io.quillmar.test";
    context.access = config::resolved_access_table(registry.commands());
    auto app = builder.build(std::move(context));
    ASSERT_TRUE(app.ok());
    platform_->set_driver([&](HeadlessApp& headless) {
      fw::WindowConfig main;
      main.label = "main";
      ASSERT_TRUE(headless.create_window(main).ok());
      headless.headless_window("main")->set_url(url);
      ASSERT_TRUE(capture::manage_capture_state(headless).ok());
      fw::WindowConfig overlay;
      overlay.label = "tarn-overlay";
      overlay.visible = false;
      overlay.focused = false;
      if (exchange) {
        ASSERT_TRUE(set_up_overlay(headless, overlay).ok());
      } else {
        ASSERT_TRUE(headless.state().manage(make_state(*os_)));
        ASSERT_TRUE(headless.create_window(overlay).ok());
      }
      Session session(headless, os_->fake_clock(), headless.state().try_get<State>());
      try {
        steps(session);
      } catch (const std::exception& e) {
        ADD_FAILURE() << "the steps threw: " << e.what();
      }
    });
    (void)app.value()->run({});
  }

  std::filesystem::path dir_;
  std::shared_ptr<FakeOs> os_;
  std::unique_ptr<HeadlessPlatform> platform_;
};

}  // namespace qm::overlay::testing
