// The recording host: the one place where a live recording changes on the
// page's behalf, and the single way a recording ends. It owns the live
// recording, its lock and condition variable, and its helper side; the
// request tasks, the event thread and the exit share it by shared_ptr.
#pragma once

#include <condition_variable>
#include <filesystem>
#include <memory>

#include "capture/helper_process.hpp"
#include "capture/host_ops.hpp"
#include "capture/recording.hpp"
#include "capture/state.hpp"
#include "common/poisonable_mutex.hpp"
#include "framework/app.hpp"
#include "os/os.hpp"

namespace qm::capture {

class RecordingHost;

// What the host needs from the helper's side: finding it, starting it, and
// starting the thread that reads its events for one recording.
class HelperSide {
 public:
  virtual ~HelperSide() = default;
  // The checked helper's open file, which launch then starts.
  virtual Result<std::unique_ptr<os::ProgramFile>> resolve() = 0;
  // Called under the host's lock.
  virtual Result<std::unique_ptr<HelperProcess>> launch(os::ProgramFile& helper, const HelperSession& session) = 0;
  // Called after the lock is released.
  virtual void start_event_thread(std::shared_ptr<RecordingHost> host, const RecordingBinding& binding) = 0;
};

// The real helper: signed file checks, a child process, a detached event thread.
std::shared_ptr<HelperSide> make_helper_side(std::shared_ptr<os::Os> os, const CaptureFolders& folders);

class RecordingHost final : public RecordingHostOps, public std::enable_shared_from_this<RecordingHost> {
 public:
  RecordingHost(std::shared_ptr<os::Os> os, std::shared_ptr<HelperSide> helper, std::filesystem::path data_dir,
                std::shared_ptr<const EventSink> events);

  Result<std::filesystem::path> resolve_meeting_helper() override;
  Result<void> issue_ticket(std::uint64_t number) override;
  Result<RecordingBinding> allocate_recording(const AllocationTicket& ticket) override;
  Result<json::Value> start_recording(const RecordingBinding& binding, const StartScope& scope) override;
  Result<json::Value> pause_recording(const RecordingBinding& binding) override;
  Result<json::Value> resume_recording(const RecordingBinding& binding) override;
  Result<json::Value> heartbeat_recording(const RecordingBinding& binding) override;
  Result<json::Value> end_recording(const RecordingBinding& binding, EndKind kind,
                                    const std::string& reason) override;
  Result<json::Value> retire_native_owner(const RecordingBinding& binding) override;
  bool recording_running() override;
  void wait_for_recording_end(Duration bound) override;

  // The event thread's way to the live recording. Notify `changed()` (all)
  // when the live recording's state changes; waiters re-check.
  PoisonableMutex<HostContents>& contents() { return contents_; }
  std::condition_variable& changed() { return changed_; }
  // Hands one event to the main page; false when it was not taken.
  bool deliver_event(const json::Value& event);

 private:
  using HostGuard = PoisonableMutex<HostContents>::Guard;
  // The host's lock, held over the live recording that a binding names.
  struct LockedRecording {
    HostGuard guard;
    LiveRecording& recording;
  };

  Result<LockedRecording> lock_recording(const RecordingBinding& binding);

  Result<void> wait_until(HostGuard& guard, MonotonicTime deadline);
  template <class Settled>
  Result<json::Value> wait_for_helper(const RecordingBinding& binding, Duration wait, Settled settled,
                                      const char* timeout_reason);
  Result<json::Value> wait_for_native_state(const RecordingBinding& binding, RecordingState target, Duration wait);

  const std::shared_ptr<os::Os> os_;
  const std::shared_ptr<HelperSide> helper_;
  const std::filesystem::path data_dir_;
  const std::shared_ptr<const EventSink> events_;
  PoisonableMutex<HostContents> contents_;
  std::condition_variable changed_;
};

std::shared_ptr<RecordingHost> make_recording_host(std::shared_ptr<os::Os> os, std::shared_ptr<HelperSide> helper,
                                                   std::filesystem::path data_dir,
                                                   std::shared_ptr<const EventSink> events);

// The program's recording host, with the real helper.
std::shared_ptr<RecordingHost> make_recording_host(std::shared_ptr<os::Os> os, const CaptureFolders& folders,
                                                   std::shared_ptr<const EventSink> events);

// Main thread, as an exit hook: done() once no recording is starting,
// recording or paused any more (its recovery record says how it ended), or
// once `bound` has passed; the wait runs on a blocking task.
void finish_capture_on_exit(fw::AppHandle& app, fw::ExitDone done, Duration bound);

}  // namespace qm::capture
