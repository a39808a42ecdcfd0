// The reader thread: cuts the helper's standard output into event lines and
// offers each to the line channel.
#pragma once

#include <cstddef>
#include <memory>

#include "capture/helper_channel.hpp"
#include "capture/helper_process.hpp"
#include "common/result.hpp"
#include "os/process.hpp"

namespace qm::capture {

// A line, its line feed counted, may have this many bytes.
inline constexpr std::size_t max_helper_line_bytes = 524'288;

// Starts the detached thread that reads `output` until the stream ends, a
// read fails, a line is cut short, too long or not UTF-8, or the channel is
// full or unread. Then it ends the helper and waits for it, and drops its ends,
// which the receiver sees as the disconnection after the lines still queued.
// An error when no thread could be started; the pieces are then dropped.
Result<void> run_reader_thread(std::unique_ptr<os::PipeReader> output, HelperLineSender lines,
                               std::shared_ptr<SharedHelperChild> child);

}  // namespace qm::capture
