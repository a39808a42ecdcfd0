// A recording host over the fake OS with a scripted helper: the test feeds its
// event lines, reads the control lines it was sent, and runs the event
// thread's passes itself.
#pragma once

#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "capture/event_thread.hpp"
#include "capture/helper_channel.hpp"
#include "capture/host.hpp"
#include "capture/requests.hpp"
#include "capture_fixture.hpp"
#include "helper_test_support.hpp"

namespace qm::capture::testing {

using namespace std::chrono_literals;

// Keeps what the host writes to the helper's input.
// What the host wrote to the helper's input; the host writes from its tasks.
struct WrittenLines {
  std::mutex mutex;
  std::string text;
};

class RecordedInput final : public os::PipeWriter {
 public:
  explicit RecordedInput(std::shared_ptr<WrittenLines> written) : written_(std::move(written)) {}
  Result<void> write_all(std::string_view bytes, Duration) override {
    std::lock_guard lock(written_->mutex);
    written_->text.append(bytes);
    return {};
  }
  void close() override {}

 private:
  std::shared_ptr<WrittenLines> written_;
};

class ScriptedHelperSide final : public HelperSide {
 public:
  // Stands for an open helper file; nothing reads or starts it.
  class NamedProgram final : public os::ProgramFile {
   public:
    const std::filesystem::path& path() const override { return path_; }
    Result<std::filesystem::path> location() override { return path_; }
    Result<os::EntryInfo> info() override { return os::EntryInfo{os::EntryKind::RegularFile, 0}; }
    Result<std::size_t> read_at(std::uint64_t, std::span<std::uint8_t>) override { return std::size_t{0}; }

   private:
    const std::filesystem::path path_ = "/opt/helper";
  };

  Result<std::unique_ptr<os::ProgramFile>> resolve() override {
    std::lock_guard lock(mutex_);
    if (!resolve_error.empty()) return make_error(resolve_error);
    return std::unique_ptr<os::ProgramFile>(std::make_unique<NamedProgram>());
  }
  Result<std::unique_ptr<HelperProcess>> launch(os::ProgramFile&, const HelperSession& session) override {
    std::lock_guard lock(mutex_);
    if (!launch_error.empty()) return make_error(launch_error);
    auto [sender, receiver] = make_helper_line_channel();
    sender_.emplace(std::move(sender));
    written_ = std::make_shared<WrittenLines>();
    return std::make_unique<HelperProcess>(session, nullptr, std::make_unique<RecordedInput>(written_),
                                           std::move(receiver));
  }
  void start_event_thread(std::shared_ptr<RecordingHost>, const RecordingBinding&) override {}

  bool launched() {
    std::lock_guard lock(mutex_);
    return sender_.has_value();
  }
  void feed(const std::string& line) {
    std::lock_guard lock(mutex_);
    ASSERT_TRUE(sender_);
    ASSERT_EQ(sender_->try_send(line), HelperLineSender::Sent::Queued);
  }
  void forget() {
    std::lock_guard lock(mutex_);
    sender_.reset();
    written_.reset();
  }
  void hang_up() {
    std::lock_guard lock(mutex_);
    sender_.reset();
  }
  // The "type" of each control line written so far.
  std::vector<std::string> controls() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> types;
    if (!written_) return types;
    std::string text;
    {
      std::lock_guard written_lock(written_->mutex);
      text = written_->text;
    }
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      types.push_back(*json::get_string(parse(text.substr(start, end - start)), "type"));
    }
    return types;
  }

  std::string resolve_error;
  std::string launch_error;

 private:
  std::mutex mutex_;
  std::optional<HelperLineSender> sender_;
  std::shared_ptr<WrittenLines> written_;
};

inline std::string helper_line(const std::string& session, json::Value members) {
  members["sessionId"] = session;
  return text_of(members);
}

class HostTest : public ::testing::Test {
 public:
  HostTest() { use_data_dir(dir_.path() / "data"); }

  // A new host whose recovery records go to `data_dir`.
  void use_data_dir(std::filesystem::path data_dir) {
    data_dir_ = std::move(data_dir);
    host_ = make_recording_host(os_, side_, data_dir_, sink_);
  }

  // The program's capture state drives this fixture's host and scripted
  // helper, with `binding` as its active recording.
  void lend_host_to(fw::AppHandle& app, const RecordingBinding& binding) {
    auto state = find_capture_state(app);
    ASSERT_TRUE(state);
    state->host = host_;
    state->shared->lock().value()->active_binding = binding;
  }

  FakeClock& clock() { return os_->fake_clock(); }
  RecordingHost& host() { return *host_; }
  PoisonableMutex<HostContents>::Guard contents() { return host_->contents().lock().value(); }

  Result<RecordingBinding> allocate(FlatScope scope = project_scope()) {
    auto ticket = validate_capture_scope(host(), scope, test_sha, clock().monotonic_now());
    if (!ticket) return ticket.error();
    return host().allocate_recording(ticket.value());
  }

  // "ok" or the refusal.
  std::string allocate_outcome() {
    auto binding = allocate();
    return binding ? "ok" : binding.error().message;
  }

  // For tables: no recording, no helper, no events.
  void start_over() {
    contents()->live.reset();
    side_->forget();
    std::lock_guard lock(events_mutex_);
    events_.clear();
    sink_refuses_ = false;
  }

  static StartScope start_scope(const RecordingBinding& binding) {
    return StartScope{binding.scope.actor_id, binding.scope_sha256, binding.scope.organization_id,
                      binding.scope.project_id, true, true};
  }

  // Runs `operation` on its own thread, as a request's blocking task does.
  template <class Operation>
  std::future<Result<json::Value>> in_background(Operation operation) {
    return std::async(std::launch::async, std::move(operation));
  }

  // Runs `operation`, answers the control it sends with `reply` and one pass.
  template <class Operation>
  Result<json::Value> answered(const RecordingBinding& binding, const std::string& control, Operation operation,
                               const json::Value& reply) {
    const std::size_t before = side_->controls().size();
    auto pending = in_background(std::move(operation));
    EXPECT_TRUE(eventually([&] {
      auto sent = side_->controls();
      return sent.size() > before && sent.back() == control;
    }));
    side_->feed(helper_line(binding.session_id, reply));
    EXPECT_TRUE(run_event_pass(*os_, host(), binding));
    return pending.get();
  }

  // Allocated, started and confirmed by both tracks.
  RecordingBinding recording() {
    auto binding = allocate().value();
    auto started = in_background([&] { return host().start_recording(binding, start_scope(binding)); });
    EXPECT_TRUE(eventually([&] { return side_->launched(); }));
    side_->feed(helper_line(binding.session_id, recording_report()));
    EXPECT_TRUE(run_event_pass(*os_, host(), binding));
    EXPECT_EQ(outcome_of(started.get()),
              "ok " + text_of(json::Value{{"sessionId", binding.session_id},
                                          {"tracks", json::Value::array({"system", "microphone"})}}));
    return binding;
  }

  static json::Value recording_report() {
    return json::Value{{"type", "state"}, {"state", "recording"}, {"tracks", json::Value::array({"system", "microphone"})}};
  }

  std::string state_of(const RecordingBinding& binding) {
    auto guard = contents();
    auto live = require_same_recording(*guard, binding);
    return live ? std::string(wire_text(live.value()->state)) + (live.value()->reason ? ": " + *live.value()->reason : "") : "none";
  }

  std::vector<json::Value> events() {
    std::lock_guard lock(events_mutex_);
    return events_;
  }

  // The kinds of events sent so far: "state <state>" or the type.
  std::vector<std::string> event_kinds() {
    std::vector<std::string> kinds;
    for (const auto& event : events()) {
      const std::string type = *json::get_string(event, "type");
      kinds.push_back(type == "state" ? "state " + *json::get_string(event, "state") : type);
    }
    return kinds;
  }

  TempDir dir_;
  std::shared_ptr<FakeOs> os_ = std::make_shared<FakeOs>(dir_.path() / "os");
  std::shared_ptr<ScriptedHelperSide> side_ = std::make_shared<ScriptedHelperSide>();
  std::mutex events_mutex_;
  std::vector<json::Value> events_;
  bool sink_refuses_ = false;
  std::shared_ptr<const EventSink> sink_ =
      std::make_shared<const EventSink>([this](const json::Value& event) -> Result<void> {
        std::lock_guard lock(events_mutex_);
        events_.push_back(event);
        if (sink_refuses_) return make_error("gone");
        return {};
      });
  std::filesystem::path data_dir_;
  std::shared_ptr<RecordingHost> host_;
};

}  // namespace qm::capture::testing
