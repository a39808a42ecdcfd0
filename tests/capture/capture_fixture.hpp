// Shared pieces of the capture tests: ids, a recording host that records what
// it was asked, requests as a page builds them, and a headless application
// whose window `main` shows a page of the test's choosing.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "capture/host_ops.hpp"
#include "capture/intake.hpp"
#include "capture/state.hpp"
#include "config/hosts.hpp"
#include "framework/headless/headless_platform.hpp"

namespace qm::capture::testing {

using os::fake::FakeClock;
using os::fake::FakeOs;
using fw::headless::HeadlessApp;
using fw::headless::HeadlessPlatform;
using fw::headless::HeadlessWindow;

inline constexpr const char* test_identifier = "io.quillmar.test";
inline constexpr const char* actor_uuid = "0f8fad5b-d9cb-469f-a165-70867728950e";
inline constexpr const char* other_uuid = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
inline constexpr const char* project_uuid = "16fd2706-8baf-433b-82eb-8c7fada847da";
inline constexpr const char* session_uuid = "6ba7b810-9dad-41d1-80b4-00c04fd430c8";
inline constexpr const char* start_intent = "native-start-1";
// Has the form of a SHA-256 in hex but is computed from nothing: bindings of different scopes
// share it unless a test sets another.
inline const std::string test_sha(64, 'a');

// Throws with the offending text, so a typo in a test's JSON literal shows up as itself and not as
// a later mismatch.
inline json::Value parse(const std::string& text) {
  auto value = json::read(text);
  if (!value) throw std::runtime_error("bad test JSON: " + text);
  return value.value();
}

inline std::string text_of(const json::Value& value) { return json::write(value).value(); }

// Files a page read's requests as the overlay hands them over: decoded from
// its `captureRequests`, with its `actorId` when that is a string.
inline void file_page_requests(fw::AppHandle& app, const json::Value& page_state) {
  // Null when the id is absent or not a string, which is passed on as no actor; otherwise the text
  // is copied out of the page state.
  const std::string* actor = json::get_string(page_state, "actorId");
  file_capture_requests(app, decode_capture_requests(json::get(page_state, "captureRequests")),
                        actor ? std::optional<std::string>(*actor) : std::nullopt);
}

// Folds both outcomes into one string for a single comparison. The "ok " in front keeps a
// successful value apart from an error's message.
inline std::string outcome_of(const Result<json::Value>& result) {
  return result ? "ok " + text_of(result.value()) : result.error().message;
}

// A personal scope names the actor and leaves the other three fields unset.
inline FlatScope personal_scope(std::string actor = actor_uuid) { return FlatScope{std::move(actor), {}, {}, {}}; }
// The last field repeats the project id behind "project:", so a test that changes one has to
// change the other to keep the scope consistent.
inline FlatScope project_scope(std::optional<std::string> organization = std::nullopt) {
  return FlatScope{actor_uuid, std::move(organization), project_uuid, std::string("project:") + project_uuid};
}
inline RecordingBinding binding_of(FlatScope scope, std::string session = session_uuid) {
  return RecordingBinding{std::move(session), std::move(scope), test_sha};
}
// The binding as a request's payload carries it; a test can alter one member of the result to
// build a request for a different recording.
inline json::Value binding_payload(const RecordingBinding& binding) {
  return json::Value{{"sessionId", binding.session_id},
                     {"scope", scope_json(binding.scope)},
                     {"scopeSha256", binding.scope_sha256}};
}

// The actor and the intent are fixed to actor_uuid and start_intent; a test that needs others
// overwrites them in the returned request.
inline Request make_request(std::string type, json::Value payload, std::string id = "req-1") {
  return Request{std::move(id), std::move(type), std::move(payload), actor_uuid, std::string(start_intent)};
}

// Answers every operation with {"host": <what it was asked>} unless told to fail.
class FakeHost final : public RecordingHostOps {
 public:
  // Fails through its own helper_error and is not recorded in calls(), so refuse() has no effect
  // on it.
  Result<std::filesystem::path> resolve_meeting_helper() override {
    std::lock_guard lock(mutex_);
    if (!helper_error.empty()) return make_error(helper_error);
    return std::filesystem::path("/opt/helper");
  }
  Result<void> issue_ticket(std::uint64_t) override { return {}; }
  Result<RecordingBinding> allocate_recording(const AllocationTicket& ticket) override {
    // The call is recorded before the refusal is looked at, so a refused allocation still appears
    // in calls(). Success echoes the ticket's scope and hash under the fixed session id.
    if (auto refused = note("allocate")) return *refused;
    return RecordingBinding{session_uuid, ticket.scope, ticket.scope_sha256};
  }
  Result<json::Value> start_recording(const RecordingBinding&, const StartScope& scope) override {
    // Stored before the answer is decided, so a refused start leaves its scope here too.
    last_start = scope;
    return answer("start");
  }
  Result<json::Value> pause_recording(const RecordingBinding&) override { return answer("pause"); }
  Result<json::Value> resume_recording(const RecordingBinding&) override { return answer("resume"); }
  Result<json::Value> heartbeat_recording(const RecordingBinding&) override { return answer("heartbeat"); }
  Result<json::Value> end_recording(const RecordingBinding&, EndKind kind, const std::string& reason) override {
    // The end kind and the reason are folded into the recorded text: a stop with reason "x" is
    // recorded as "stopped: x".
    return answer(std::string(kind == EndKind::Stopped ? "stopped: " : "interrupted: ") + reason);
  }
  Result<json::Value> retire_native_owner(const RecordingBinding&) override {
    // Runs before the retirement is recorded and without the lock held, so the hook may itself
    // call calls() or refuse().
    if (on_retire) on_retire();
    return answer("retire");
  }
  // This host never reports a running recording, and its wait returns at once; tests of a real
  // wait need another host.
  bool recording_running() override { return false; }
  void wait_for_recording_end(Duration) override {}

  // Returns a copy taken under the lock, so a test can inspect it while other threads go on
  // calling the host.
  std::vector<std::string> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // Holds for every later call that goes through note(), until it is set to an empty text again.
  void refuse(std::string text) {
    std::lock_guard lock(mutex_);
    refusal_ = std::move(text);
  }

  std::string helper_error;
  std::optional<StartScope> last_start;
  std::function<void()> on_retire;

 private:
  std::optional<Error> note(const std::string& call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(call);
    if (!refusal_.empty()) return make_error(refusal_);
    return std::nullopt;
  }
  Result<json::Value> answer(const std::string& call) {
    if (auto refused = note(call)) return *refused;
    return json::Value{{"host", call}};
  }

  std::mutex mutex_;
  std::vector<std::string> calls_;
  std::string refusal_;
};

// Marks a poisonable mutex broken the way a throw under its guard does.
template <class T>
void poison(PoisonableMutex<T>& mutex) {
  // The guard has to be alive when the exception leaves the block: its destructor then runs during
  // unwinding, which is what marks the mutex. The catch keeps the exception from the test.
  try {
    auto guard = mutex.lock();
    throw std::runtime_error("unwinding");
  } catch (const std::runtime_error&) {
  }
}

// Ends at the opening parenthesis, so what follows it in a matching script is the call's argument.
// The optional call does nothing on a page that lacks the function.
inline constexpr const char* capture_ack_prefix = "window.__quillmarTarnCaptureAck?.(";

inline std::string www_url(const std::string& path = "/app") { return "https://" + config::www_host() + path; }

// A headless application with the managed capture state, a fake host and
// window `main` at `url`; `steps` run inside the loop.
class CaptureAppTest : public ::testing::Test {
 protected:
  CaptureAppTest() {
    // mkdtemp writes the unique name over the six X's, so it needs a writable buffer, and the
    // string holds the real path afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "qm-capture-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    os_ = std::make_shared<FakeOs>(dir_);
    platform_ = std::make_unique<HeadlessPlatform>(os_);
  }
  ~CaptureAppTest() override {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  // manage: false leaves the capture state for the test to make.
  void run(const std::function<void(HeadlessApp&, HeadlessWindow&)>& steps, const std::string& url = www_url(),
           bool manage = true) {
    fw::AppBuilder builder(*platform_);
    fw::Context context;
    context.identifier = test_identifier;
    auto app = builder.build(std::move(context));
    ASSERT_TRUE(app.ok());
    // The driver captures this frame's locals by reference, which holds because the application is
    // run before this function returns. A failed ASSERT inside it leaves just the lambda: the
    // steps are skipped and the run goes on to its end.
    platform_->set_driver([&](HeadlessApp& headless) {
      fw::WindowConfig config;
      config.label = "main";
      ASSERT_TRUE(headless.create_window(config).ok());
      auto main = headless.headless_window("main");
      main->set_url(url);
      if (manage) {
        ASSERT_TRUE(manage_capture_state(headless).ok());
        state_ = find_capture_state(headless);
        // The fake takes the host's place before any step runs. With manage false, state_ stays
        // null until the test sets it.
        state_->host = host_;
      }
      steps(headless, *main);
    });
    (void)app.value()->run({});
    // Lets go of the capture state once the loop is over, so steps are the place to use state_ and
    // shared_guard().
    state_.reset();
  }

  // The lock is held for as long as the returned guard lives; release it before a step that needs
  // the shared state.
  PoisonableMutex<CaptureShared>::Guard shared_guard() { return state_->shared->lock().value(); }

  // Scripts evaluated in `window` so far (with or without a result) that start with `prefix`.
  static std::vector<std::string> scripts(HeadlessWindow& window, const std::string& prefix = "") {
    std::vector<std::string> found;
    for (const auto& operation : window.operations()) {
      // The trailing space keeps the two kinds apart: "eval_with_result f()" does not begin with
      // "eval ". The kind is cut off and the prefix stays, so "eval f()" searched for "f" yields
      // "f()".
      for (const std::string kind : {"eval ", "eval_with_result "}) {
        if (operation.rfind(kind + prefix, 0) == 0) found.push_back(operation.substr(kind.size()));
      }
    }
    return found;
  }

  // Pumps the loop while it waits, so work queued on the main thread can make the condition true;
  // a plain sleep in a step would block that work.
  static bool until(HeadlessApp& app, const std::function<bool()>& done) {
    return app.pump_until(done, std::chrono::seconds(30));
  }

  std::filesystem::path dir_;
  std::shared_ptr<FakeOs> os_;
  std::unique_ptr<HeadlessPlatform> platform_;
  std::shared_ptr<FakeHost> host_ = std::make_shared<FakeHost>();
  std::shared_ptr<CaptureState> state_;
};

}  // namespace qm::capture::testing
