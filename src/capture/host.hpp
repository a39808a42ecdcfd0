// The recording host: the one place where a live recording changes on the
// page's behalf, and the single way a recording ends.
#pragma once

#include <filesystem>
#include <memory>

#include "capture/helper_process.hpp"
#include "capture/host_ops.hpp"
#include "capture/state.hpp"
#include "framework/app.hpp"
#include "os/os.hpp"

namespace qm::capture {

// What the host needs from the helper's side: finding it, starting it, and
// starting the thread that reads its events for one recording.
class HelperSide {
 public:
  virtual ~HelperSide() = default;
  // The checked helper's open file, which launch then starts.
  virtual Result<std::unique_ptr<os::ProgramFile>> resolve(const CaptureState& context) = 0;
  // Called under the host's lock.
  virtual Result<std::unique_ptr<HelperProcess>> launch(os::ProgramFile& helper, const HelperSession& session) = 0;
  // Called after the lock is released.
  virtual void start_event_thread(const CaptureState& context, const RecordingBinding& binding) = 0;
};

// The real helper: signed file checks, a child process, a detached event thread.
std::shared_ptr<HelperSide> make_helper_side(std::shared_ptr<os::Os> os);

std::shared_ptr<RecordingHostOps> make_recording_host(std::shared_ptr<os::Os> os, std::shared_ptr<HelperSide> helper);

// Main thread. Ends the active recording as interrupted ("Desktop app closed")
// on a blocking task, without waiting for it; the active binding stays.
void stop_capture_on_exit(fw::AppHandle& app);

// Main thread, as an exit hook: done() once no recording is starting,
// recording or paused any more (its recovery record says how it ended), or
// once `bound` has passed; the wait runs on a blocking task.
void finish_capture_on_exit(fw::AppHandle& app, fw::ExitDone done, Duration bound);

}  // namespace qm::capture
