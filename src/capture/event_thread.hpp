// The recording's event thread: takes the helper's event lines, runs the
// helper's half of the state machine and forwards events to the main page.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "capture/recording.hpp"
#include "os/os.hpp"

namespace qm::capture {

class RecordingHost;

// At most this many lines are taken per pass.
inline constexpr int lines_per_pass = 16;

// One event line against the live recording (host lock held): the event to
// forward, none, or the fault that ends the recording. `ms` counts from the
// start instant.
Result<std::optional<json::Value>> process_native_event(os::Os& os, LiveRecording& live, std::string_view line,
                                                         std::uint64_t ms);

// One pass; false once the thread is to end.
bool run_event_pass(os::Os& os, RecordingHost& host, const RecordingBinding& binding);

// Detached; passes 5 ms apart until the recording ends.
// Holds the host until then.
void run_event_thread(std::shared_ptr<os::Os> os, std::shared_ptr<RecordingHost> host, RecordingBinding binding);

// Whole milliseconds from `from` to `now`; 0 when negative.
std::uint64_t ms_since(MonotonicTime from, MonotonicTime now);

}  // namespace qm::capture
