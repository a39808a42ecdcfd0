// Recovery records: an identity file and a chain of checkpoint files per
// recording, written so that a crash leaves the last completed checkpoint on
// disk. Nothing here reads them back; they stay for a later review.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "capture/records.hpp"
#include "common/result.hpp"
#include "os/os.hpp"

namespace qm::capture {

// The longest recorded time a checkpoint may name: four hours.
inline constexpr std::uint64_t max_recovery_recorded_ms = 14'400'000;
// An allocation is refused once the recovery folder holds this many entries.
inline constexpr std::uint64_t recovery_entry_limit = 1'000;

// Writes one recording's checkpoints; kept by the live recording and used
// only under the host's lock.
struct RecoveryWriter {
  std::filesystem::path folder;
  std::string base;          // the session id: file name stem and line 2
  std::string scope_sha256;  // line 3
  std::uint64_t step = 0;           // number of the last checkpoint attempted
  std::uint64_t last_recorded = 0;  // value of the last checkpoint written
  bool terminal = false;            // a "stopped" or "interrupted" checkpoint was written
};

// <capture data folder>/meeting-capture
std::filesystem::path recovery_folder(const std::filesystem::path& capture_data_folder);

// Makes the recovery folder, the identity file <session>.owner and the first
// checkpoint <session>.state ("starting", 0). The error text is the page's.
Result<RecoveryWriter> create_recovery_records(os::Os& os, const std::filesystem::path& capture_data_folder,
                                               const RecordingBinding& binding);

// Writes the next checkpoint: `state` is "starting", "recording", "paused",
// "stopped" or "interrupted". On failure the previous checkpoint stays.
Result<void> write_recovery_transition(os::Os& os, RecoveryWriter& writer, std::string_view state,
                                       std::uint64_t recorded_ms);

}  // namespace qm::capture
