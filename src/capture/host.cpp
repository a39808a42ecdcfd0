/*
 * Takes one recording at a time from a one-use ticket through allocation, start, pause, resume and
 * heartbeats to its end, with the live state kept in contents_ under one lock. A request changes
 * that state or writes a control line to the helper while it holds the lock, then waits on
 * changed_ until the event thread has recorded the helper's answer. A wait that passes its
 * deadline goes through end_recording, the same path that a stop, a retirement and the app's exit
 * take. The order is issue_ticket, allocate_recording, start_recording; the binding that
 * allocation returns names the recording in the calls that follow.
 */
#include "capture/host.hpp"

#include <array>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string_view>
#include <utility>

#include "capture/capture.hpp"
#include "capture/event_thread.hpp"
#include "capture/helper_launch.hpp"
#include "capture/messages.hpp"
#include "common/utf8.hpp"
#include "framework/main_thread.hpp"

namespace qm::capture {

namespace {

using namespace std::chrono_literals;

// Compared with > in allocate_recording, so a ticket exactly 60 s old still passes.
constexpr auto ticket_lifetime = 60s;
// Counts from the allocation, not from the ticket: a ticket used after 59 s still leaves the start
// its own full 60 s.
constexpr auto start_lifetime = 60s;
// Running past this bound or the acknowledgement bound below does more than fail the call:
// wait_for_helper also ends the recording as interrupted.
constexpr auto start_wait = 120s;
constexpr auto acknowledgement_wait = 3s;
constexpr std::size_t reason_limit = 240;

// One control line to the recording's helper, for the binding it was started with.
Result<void> send_control(LiveRecording& recording, const RecordingBinding& binding, std::string_view type,
                          bool explicit_request) {
  // The helper is absent until the start launches it and again once end_recording has moved it
  // out, so a late control line fails here.
  if (!recording.helper) return make_error(messages::native_recording_unavailable);
  return send_capture_control(*recording.helper, binding.session_id, binding.scope_sha256, type, explicit_request);
}

std::string uuid_text(const std::array<std::uint8_t, 16>& bytes) {
  std::string text;
  // Room for two hex digits and the terminating zero that snprintf writes.
  char digits[3];
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Hyphens go in before bytes 4, 6, 8 and 10, which gives the 8-4-4-4-12 grouping: 32 digits
    // and 4 hyphens, 36 characters.
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    std::snprintf(digits, sizeof digits, "%02x", bytes[i]);
    text += digits;
  }
  return text;
}

// Two absent values count as equal; an absent one does not match a present one.
bool same_optional(const std::optional<std::string>& a, const std::optional<std::string>& b) { return a == b; }

// A recording that the exit-time stop still has to end.
bool still_running(const HostContents& host) {
  if (!host.live) return false;
  const RecordingState state = host.live->state;
  // Allocated is left out: no helper has been launched by then, so the exit has nothing to wait
  // for.
  return state == RecordingState::Starting || state == RecordingState::Recording || state == RecordingState::Paused;
}

}  // namespace

RecordingHost::RecordingHost(std::shared_ptr<os::Os> os, std::shared_ptr<HelperSide> helper,
                             std::filesystem::path data_dir, std::shared_ptr<const EventSink> events)
    : os_(std::move(os)), helper_(std::move(helper)), data_dir_(std::move(data_dir)), events_(std::move(events)) {}

Result<std::filesystem::path> RecordingHost::resolve_meeting_helper() {
  auto helper = helper_->resolve();
  if (!helper) return helper.error();
  return helper.value()->path();
}

// Only the latest number counts. If 7 and then 8 are issued, an allocation with 7 is refused and,
// because any compared ticket is used up, 8 is refused after it too.
Result<void> RecordingHost::issue_ticket(std::uint64_t number) {
  auto contents = contents_.lock();
  if (!contents) return make_error(messages::recording_owner_unavailable);
  contents.value()->ticket_issued = true;
  contents.value()->ticket_number = number;
  return {};
}

Result<RecordingBinding> RecordingHost::allocate_recording(const AllocationTicket& ticket) {
  // Only the success of the check matters here; start_recording resolves the helper again for the
  // launch. A failure here, or an expired ticket below, returns before the issued number is
  // touched.
  if (auto helper = helper_->resolve(); !helper) return helper.error();
  const MonotonicTime now = os_->clock().monotonic_now();
  if (now - ticket.issued_at > ticket_lifetime) return make_error(messages::local_recording_start_expired);
  auto guard = contents_.lock();
  if (!guard) return make_error(messages::recording_owner_unavailable);
  HostContents& host = *guard.value();
  const bool ticket_ok = host.ticket_issued && host.ticket_number == ticket.number;
  // Cleared before the comparison's result is acted on, so a wrong number or a later failure in
  // this method also uses the ticket up.
  host.ticket_issued = false;
  if (!ticket_ok) return make_error(messages::original_local_recording_start_required);
  // An ended recording stays in host.live, where its snapshot can still be asked for, until a new
  // allocation replaces it below.
  if (host.live && !is_terminal(host.live->state)) return make_error(messages::recording_already_owns_audio);

  std::array<std::uint8_t, 16> bytes{};
  if (!os_->random_bytes(bytes)) return make_error(messages::os_recording_identity_unavailable);
  // Sets the version 4 and variant bits of a random UUID: a byte 6 of 0xAB becomes 0x4B, and a
  // byte 8 of 0xFF becomes 0xBF.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
  RecordingBinding binding{uuid_text(bytes), ticket.scope, ticket.scope_sha256};
  if (!is_uuid_text(binding.session_id) || !is_sha256_text(binding.scope_sha256)) {
    return make_error(messages::original_recovery_identity_required);
  }
  // Comes before host.live is replaced, so a failure to create the records leaves the previous
  // recording's entry as it was.
  auto recovery = create_recovery_records(*os_, data_dir_, binding);
  if (!recovery) return recovery.error();

  host.live.reset();  // closes an ended recording's helper, if it still had one
  LiveRecording& live = host.live.emplace();
  live.binding = binding;
  live.recovery = std::move(recovery.value());
  live.allocated_at = now;
  // Equal to allocated_at only for now: start_recording moves start_instant to the real start,
  // while allocated_at stays the base of the start's time limit.
  live.start_instant = now;
  return binding;
}

Result<RecordingHost::LockedRecording> RecordingHost::lock_recording(const RecordingBinding& binding) {
  auto guard = contents_.lock();
  if (!guard) return make_error(messages::recording_owner_unavailable);
  auto live = require_same_recording(*guard.value(), binding);
  if (!live) return live.error();
  // The reference points into the host's contents, not into the guard, so moving the guard keeps
  // it valid. It may be used only while the returned guard is held.
  return LockedRecording{std::move(guard.value()), *live.value()};
}

Result<json::Value> RecordingHost::start_recording(const RecordingBinding& binding, const StartScope& scope) {
  // The request must repeat the actor, project, organization and scope hash the binding was
  // allocated for, so a start proved for one scope cannot start a recording of another.
  if (!scope.provider_setup_complete || !scope.explicit_user_gesture || scope.actor_id != binding.scope.actor_id ||
      !same_optional(scope.project_id, binding.scope.project_id) ||
      !same_optional(scope.organization_id, binding.scope.organization_id) ||
      scope.scope_sha256 != binding.scope_sha256) {
    return make_error(messages::readiness_gates_are_required);
  }
  // Held open from the check through the start.
  auto checked = helper_->resolve();
  if (!checked) return checked.error();
  {
    auto locked = lock_recording(binding);
    if (!locked) return locked.error();
    LiveRecording& recording = locked.value().recording;
    const MonotonicTime now = os_->clock().monotonic_now();
    // Requiring Allocated makes the start a one-time step: a second start for the same binding is
    // refused here and launches no second helper.
    if (recording.state != RecordingState::Allocated || now - recording.allocated_at > start_lifetime) {
      return make_error(messages::original_explicit_recording_start_expired);
    }
    auto ledger = new_capture_ledger(binding.scope);
    if (!ledger) return ledger.error();
    recording.ledger = std::move(ledger.value());
    // Heartbeat times are milliseconds from this instant, so time spent between allocation and
    // start does not count.
    recording.start_instant = now;
    recording.state = RecordingState::Starting;
    auto helper = helper_->launch(*checked.value(), HelperSession{binding.session_id, binding.scope_sha256});
    if (!helper) return helper.error();
    recording.helper = std::move(helper.value());
  }
  // The event thread needs the host's lock to report progress, so it starts after the block above
  // has released it. The shared pointer keeps the host alive for the thread, and shared_from_this
  // requires a host that a shared_ptr already owns.
  helper_->start_event_thread(shared_from_this(), binding);
  // Reaching Starting is not success: the answer waits until the state becomes Recording, and a
  // recording that ends first returns its reason as the error.
  auto reached = wait_for_native_state(binding, RecordingState::Recording, start_wait);
  if (!reached) return reached.error();
  return json::Value{{"sessionId", binding.session_id}, {"tracks", json::Value::array({"system", "microphone"})}};
}

Result<json::Value> RecordingHost::pause_recording(const RecordingBinding& binding) {
  {
    auto locked = lock_recording(binding);
    if (!locked) return locked.error();
    LiveRecording& recording = locked.value().recording;
    // A repeated pause answers the snapshot at once and sends the helper nothing.
    if (recording.state == RecordingState::Paused) return recording_snapshot(recording);
    if (recording.state != RecordingState::Recording) return make_error(messages::recording_is_not_active);
    recording.audio_hold = true;
    if (auto sent = send_control(recording, binding, "pause", false); !sent) return sent.error();
  }
  return wait_for_native_state(binding, RecordingState::Paused, acknowledgement_wait);
}

Result<json::Value> RecordingHost::resume_recording(const RecordingBinding& binding) {
  {
    auto locked = lock_recording(binding);
    if (!locked) return locked.error();
    LiveRecording& recording = locked.value().recording;
    // Unlike pause, a repeated resume is an error: a recording that already runs again is not
    // Paused.
    if (recording.state != RecordingState::Paused) return make_error(messages::original_recording_is_not_paused);
    // The one control line sent as an explicit request; pause, heartbeat and stop pass false.
    if (auto sent = send_control(recording, binding, "resume", true); !sent) return sent.error();
  }
  return wait_for_native_state(binding, RecordingState::Recording, acknowledgement_wait);
}

Result<json::Value> RecordingHost::heartbeat_recording(const RecordingBinding& binding) {
  std::uint64_t noted = 0;
  {
    auto locked = lock_recording(binding);
    if (!locked) return locked.error();
    LiveRecording& recording = locked.value().recording;
    if (is_terminal(recording.state)) return recording_snapshot(recording);
    const MonotonicTime now = os_->clock().monotonic_now();
    if (recording.state == RecordingState::Allocated) {
      if (now - recording.allocated_at > start_lifetime) return make_error(messages::recording_allocation_expired);
      return recording_snapshot(recording);
    }
    if (recording.ledger) {
      CaptureLedger& ledger = *recording.ledger;
      // Elapsed time on the monotonic clock, so a change of the wall clock does not shift it.
      const std::uint64_t ms = ms_since(recording.start_instant, now);
      if (auto window = check_clock_window(ledger, ms); !window) return window.error();
      if (auto open = check_ledger_open(ledger); !open) return open.error();
      if (ledger.actor_id != binding.scope.actor_id || ledger.project_id != binding.scope.project_id ||
          ledger.resource_id != binding.scope.resource_id) {
        // Only the ledger is marked here; the recording's own state stays. end_recording later
        // keeps this mark instead of overwriting it with Closed.
        ledger.state = LedgerState::Interrupted;
        return make_error(messages::original_recording_scope_changed);
      }
      // Moves forward only after the window, open and scope checks have passed, so a refused
      // heartbeat leaves the old mark.
      ledger.heartbeat_mark = ms;
    }
    // Read before the line is sent and under the same lock, so a quick answer cannot be missed:
    // with 4 noted here, the wait below settles once the count is 5.
    noted = recording.heartbeat_count;
    if (auto sent = send_control(recording, binding, "heartbeat", false); !sent) return sent.error();
    // While the helper is still starting, the heartbeat is sent but its confirmation is not
    // awaited, so a slow start does not end the recording through the short wait below.
    if (recording.state == RecordingState::Starting) return recording_snapshot(recording);
  }
  return wait_for_helper(
      binding, acknowledgement_wait,
      [noted](const LiveRecording& recording) -> std::optional<Result<json::Value>> {
        if (recording.heartbeat_count > noted || is_terminal(recording.state)) {
          return Result<json::Value>(recording_snapshot(recording));
        }
        return std::nullopt;
      },
      messages::native_heartbeat_unconfirmed);
}

Result<json::Value> RecordingHost::end_recording(const RecordingBinding& binding, EndKind kind,
                                                 const std::string& reason) {
  // Copies that outlive the lock: the event is delivered after the block, so the sink does not run
  // while the host is locked.
  json::Value snapshot;
  RecordingState state = RecordingState::Interrupted;
  {
    auto locked = lock_recording(binding);
    if (!locked) return locked.error();
    LiveRecording& recording = locked.value().recording;
    // The first end wins. A later call gets the existing snapshot and changes neither state nor
    // reason, nor does it send a second event.
    if (is_terminal(recording.state)) return recording_snapshot(recording);
    recording.audio_hold = true;
    // Moving the helper out leaves the recording without one, so no other request can write to it.
    // A failed stop line is ignored because close follows either way.
    if (std::unique_ptr<HelperProcess> helper = std::move(recording.helper)) {
      (void)send_capture_control(*helper, binding.session_id, binding.scope_sha256, "stop", false);
      helper->close();
    }
    if (recording.ledger && recording.ledger->state != LedgerState::Interrupted) {
      recording.ledger->state = LedgerState::Closed;
    }
    state = kind == EndKind::Stopped ? RecordingState::Stopped : RecordingState::Interrupted;
    recording.state = state;
    recording.reason = first_characters(reason, reason_limit);
    // A failed write does not stop the end: the state is already terminal and the waiters must
    // still be told.
    if (recording.recovery) (void)write_recovery_transition(*os_, *recording.recovery, std::string(wire_text(state)), recording.recorded_ms);
    snapshot = recording_snapshot(recording);
    // Wakes every waiter, since requests waiting for different states and the exit share this one
    // condition variable.
    changed_.notify_all();
  }
  (void)deliver_event(json::Value{
      {"type", "state"}, {"sessionId", binding.session_id}, {"state", std::string(wire_text(state))}, {"snapshot", snapshot}});
  return snapshot;
}

Result<json::Value> RecordingHost::retire_native_owner(const RecordingBinding& binding) {
  auto ended = end_recording(binding, EndKind::Stopped, messages::native_owner_retired);
  if (!ended) return ended;
  // Declared outside the lock's block so that the recording's destructor runs after the unlock.
  std::optional<LiveRecording> dropped;  // closed after the lock is released
  {
    auto guard = contents_.lock();
    if (!guard) return make_error(messages::recording_owner_unavailable);
    HostContents& host = *guard.value();
    // The lock was free after end_recording, so another allocation may have taken the slot; the
    // binding is compared again before anything is dropped. The exchange also empties the slot,
    // which a plain move from the optional would not do.
    if (host.live && binding_eq(host.live->binding, binding)) dropped = std::exchange(host.live, std::nullopt);
  }
  return ended;
}

bool RecordingHost::recording_running() {
  auto guard = contents_.lock();
  return guard && still_running(*guard.value());
}

void RecordingHost::wait_for_recording_end(Duration bound) {
  const MonotonicTime deadline = deadline_after(os_->clock(), bound);
  auto guard = contents_.lock();
  if (!guard) return;
  // The lock is released during the wait and held again whenever the condition is checked, so
  // reading the contents there is sound.
  os_->clock().wait_until(guard.value().native_lock(), changed_, deadline,
                          [&] { return !still_running(*guard.value()); });
}

// A missing sink and a sink that holds no function both answer false, like an event that was not
// taken.
bool RecordingHost::deliver_event(const json::Value& event) { return events_ && *events_ && (*events_)(event); }

// Waits on the host's condition variable until `deadline` or a notification.
Result<void> RecordingHost::wait_until(HostGuard& guard, MonotonicTime deadline) {
  // The first check answers false and any later one true, so a single wake ends the wait, even a
  // spurious one. The caller's loop then decides whether anything it cares about has changed.
  bool notified = false;
  os_->clock().wait_until(guard.native_lock(), changed_, deadline, [&] {
    const bool again = notified;
    notified = true;
    return again;
  });
  if (contents_.is_poisoned()) return make_error(messages::recording_wait_unavailable);
  return {};
}

// Waits, with the host's lock released in between, until `settled` answers
// for the live recording; past the deadline the recording ends as
// interrupted, with `timeout_reason` as its reason and the answer.
template <class Settled>
Result<json::Value> RecordingHost::wait_for_helper(const RecordingBinding& binding, Duration wait, Settled settled,
                                                   const char* timeout_reason) {
  // Fixed once before the loop, so wakes for unrelated changes do not extend the total wait.
  const MonotonicTime deadline = deadline_after(os_->clock(), wait);
  {
    auto guard = contents_.lock();
    if (!guard) return make_error(messages::recording_owner_unavailable);
    while (true) {
      // Looked up again after each wake: while the lock was released the recording may have been
      // retired or replaced, and an old pointer would dangle.
      auto live = require_same_recording(*guard.value(), binding);
      if (!live) return live.error();
      // Asked before the deadline is looked at, so an answer that arrives just as time runs out
      // still counts.
      if (std::optional<Result<json::Value>> answer = settled(*live.value())) return std::move(*answer);
      if (os_->clock().monotonic_now() >= deadline) break;
      if (auto waited = wait_until(guard.value(), deadline); !waited) return waited.error();
    }
  }
  // Called after the block has released the lock, because end_recording takes the same lock itself
  // and would otherwise block on it.
  auto ended = end_recording(binding, EndKind::Interrupted, timeout_reason);
  if (!ended) return ended.error();
  return make_error(timeout_reason);
}

Result<json::Value> RecordingHost::wait_for_native_state(const RecordingBinding& binding, RecordingState target,
                                                         Duration wait) {
  return wait_for_helper(
      binding, wait,
      [target](const LiveRecording& recording) -> std::optional<Result<json::Value>> {
        if (recording.state == target) return Result<json::Value>(recording_snapshot(recording));
        if (is_terminal(recording.state)) {
          // Uses the reason stored when the recording ended, so the caller learns the actual
          // cause; the general text serves only when none was stored.
          return Result<json::Value>(make_error(recording.reason.value_or(messages::native_capture_interrupted)));
        }
        return std::nullopt;
      },
      messages::native_audio_acknowledgement_timed_out);
}

namespace {

// Joins the host to the free functions that find, launch and listen to the helper, supplying the
// OS and folders they need. A different HelperSide can be passed to the host without changing its
// logic.
class RealHelperSide final : public HelperSide {
 public:
  RealHelperSide(std::shared_ptr<os::Os> os, const CaptureFolders& folders)
      : os_(std::move(os)), resource_dir_(folders.resource_dir), own_executable_(folders.own_executable) {}

  Result<std::unique_ptr<os::ProgramFile>> resolve() override {
    return resolve_meeting_helper(*os_, resource_dir_, own_executable_);
  }
  Result<std::unique_ptr<HelperProcess>> launch(os::ProgramFile& helper, const HelperSession& session) override {
    return launch_native_capture(*os_, helper, session);
  }
  void start_event_thread(std::shared_ptr<RecordingHost> host, const RecordingBinding& binding) override {
    run_event_thread(os_, std::move(host), binding);
  }

 private:
  const std::shared_ptr<os::Os> os_;
  const std::filesystem::path resource_dir_;
  const std::filesystem::path own_executable_;
};

}  // namespace

std::shared_ptr<HelperSide> make_helper_side(std::shared_ptr<os::Os> os, const CaptureFolders& folders) {
  return std::make_shared<RealHelperSide>(std::move(os), folders);
}

std::shared_ptr<RecordingHost> make_recording_host(std::shared_ptr<os::Os> os, std::shared_ptr<HelperSide> helper,
                                                   std::filesystem::path data_dir,
                                                   std::shared_ptr<const EventSink> events) {
  // A shared_ptr must own the host before start_recording runs, because that method calls
  // shared_from_this.
  return std::make_shared<RecordingHost>(std::move(os), std::move(helper), std::move(data_dir), std::move(events));
}

std::shared_ptr<RecordingHost> make_recording_host(std::shared_ptr<os::Os> os, const CaptureFolders& folders,
                                                   std::shared_ptr<const EventSink> events) {
  // Takes a copy of os, since the next line moves the original into the host.
  auto helper = make_helper_side(os, folders);
  return make_recording_host(std::move(os), std::move(helper), folders.data_dir, std::move(events));
}

void stop_capture_on_exit(fw::AppHandle& app) {
  fw::require_main_thread(app);
  std::shared_ptr<CaptureState> state = find_capture_state(app);
  if (!state) return;
  std::optional<RecordingBinding> binding;
  {
    // The binding is copied out and this lock released before the task is spawned, so the task
    // does not depend on it.
    auto shared = state->shared->lock();
    if (!shared) return;
    binding = shared.value()->active_binding;
  }
  if (!binding) return;
  // Ending can block on the host's lock and on closing the helper, so it runs off the main thread.
  // The task holds its own shared pointer to the host.
  app.runtime().spawn([host = state->host, binding = std::move(*binding)] {
    if (!host) return;
    try {
      (void)host->end_recording(binding, EndKind::Interrupted, messages::desktop_app_closed);
    } catch (...) {
      // Nothing waits for this answer; a poisoned lock already says what broke.
    }
  });
}

void finish_capture_on_exit(fw::AppHandle& app, fw::ExitDone done, Duration bound) {
  fw::require_main_thread(app);
  std::shared_ptr<CaptureState> state = find_capture_state(app);
  // With nothing left running, done is called directly on the main thread; otherwise the task
  // below calls it, after the end or after the bound.
  if (!state || !state->host || !state->host->recording_running()) return done();
  app.runtime().spawn([host = state->host, done, bound] {
    host->wait_for_recording_end(bound);
    done();
  });
}

}  // namespace qm::capture
