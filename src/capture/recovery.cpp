#include "capture/recovery.hpp"

#include "capture/messages.hpp"

#include <array>
#include <cstdio>
#include <memory>
#include <span>
#include <utility>

namespace qm::capture {
namespace {

// Private records: the folders and files are the user's alone.
constexpr std::uint32_t folder_mode = 0700;
constexpr std::uint32_t file_mode = 0600;

constexpr std::array<std::string_view, 5> checkpoint_states = {"starting", "recording", "paused", "stopped",
                                                               "interrupted"};

bool is_terminal(std::string_view state) { return state == "stopped" || state == "interrupted"; }

std::string checkpoint_text(const RecoveryWriter& writer, std::string_view state, std::uint64_t recorded_ms) {
  std::string text = "1\n";
  text += writer.base;
  text += '\n';
  text += writer.scope_sha256;
  text += '\n';
  text += state;
  text += '\n';
  text += std::to_string(recorded_ms);
  text += '\n';
  return text;
}

std::span<const std::uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string checkpoint_name(const std::string& base, std::uint64_t step) {
  return base + "." + std::to_string(step) + ".state";
}

// The file of the checkpoint before `step` (the first one has no number).
std::string previous_checkpoint_name(const std::string& base, std::uint64_t step) {
  return step == 2 ? base + ".state" : checkpoint_name(base, step - 1);
}

Result<void> write_checkpoint(os::Os& os, RecoveryWriter& writer, std::string_view state,
                              std::uint64_t recorded_ms, bool first) {
  bool known = false;
  for (auto candidate : checkpoint_states) known = known || candidate == state;
  if (writer.terminal || recorded_ms > max_recovery_recorded_ms || recorded_ms < writer.last_recorded || !known) {
    return make_error(messages::invalid_capture_recovery_transition);
  }
  ++writer.step;
  const std::string target =
      first ? writer.base + ".state" : writer.base + "." + std::to_string(writer.step) + ".tmp";

  // The folder is opened afresh, link refused, so a folder replaced by a link
  // since the last checkpoint is never written through.
  auto folder = os.open_directory(writer.folder);
  if (!folder) return make_error(messages::recovery_exists_or_unavailable);
  auto file = folder.value()->create_new_file(target, file_mode);
  if (!file) return make_error(messages::recovery_exists_or_unavailable);
  if (!file.value()->write(bytes_of(checkpoint_text(writer, state, recorded_ms)))) {
    return make_error(messages::capture_recovery_write_failed);
  }
  if (!file.value()->flush()) return make_error(messages::capture_recovery_flush_failed);
  if (!file.value()->close()) return make_error(messages::capture_recovery_flush_failed);

  if (first) {
    // New names (this one and the identity's) are durable only once their folder is.
    if (!folder.value()->sync()) return make_error(messages::capture_recovery_flush_failed);
  } else {
    if (!folder.value()->rename_replace(target, checkpoint_name(writer.base, writer.step))) {
      return make_error(messages::capture_recovery_checkpoint_failed);
    }
    // Until the rename is on the disk the previous checkpoint must stay.
    if (!folder.value()->sync()) return make_error(messages::capture_recovery_checkpoint_failed);
    // A missing previous file (its own write failed) is as good as removed;
    // a link planted in its place is left, its target untouched.
    const std::string previous = previous_checkpoint_name(writer.base, writer.step);
    if (auto removed = folder.value()->remove_file(previous); !removed) {
      auto info = folder.value()->entry_info(previous);
      if (info && info.value() && info.value()->kind == os::EntryKind::SymbolicLink) {
        std::fprintf(stderr, "meeting capture: %s\n", removed.error().message.c_str());
      }
    }
  }
  writer.last_recorded = recorded_ms;
  writer.terminal = is_terminal(state);
  return {};
}

}  // namespace

std::filesystem::path recovery_folder(const std::filesystem::path& capture_data_folder) {
  return capture_data_folder / "meeting-capture";
}

Result<RecoveryWriter> create_recovery_records(os::Os& os, const std::filesystem::path& capture_data_folder,
                                               const RecordingBinding& binding) {
  const auto path = recovery_folder(capture_data_folder);
  if (!os.create_directories(path, folder_mode)) return make_error(messages::capture_recovery_unavailable);
  auto info = os.entry_info(path);
  if (!info || !info.value()) return make_error(messages::capture_recovery_unavailable);
  if (info.value()->kind == os::EntryKind::SymbolicLink) {
    return make_error(messages::recovery_path_not_local_directory);
  }

  auto folder = os.open_directory(path);
  if (!folder) return make_error(messages::recovery_unavailable);
  auto entries = folder.value()->count_entries(recovery_entry_limit + 1);
  if (!entries) return make_error(messages::recovery_unavailable);
  if (entries.value() >= recovery_entry_limit) return make_error(messages::remove_old_recovery_records);

  auto identity = folder.value()->create_new_file(binding.session_id + ".owner", file_mode);
  if (!identity) return make_error(messages::recording_identity_already_exists);
  // The folder sync after the first checkpoint makes this name durable too.
  if (!identity.value()->flush() || !identity.value()->close()) {
    return make_error(messages::recovery_identity_flush_failed);
  }

  RecoveryWriter writer{path, binding.session_id, binding.scope_sha256};
  if (auto written = write_checkpoint(os, writer, "starting", 0, true); !written) return written.error();
  return writer;
}

Result<void> write_recovery_transition(os::Os& os, RecoveryWriter& writer, std::string_view state,
                                       std::uint64_t recorded_ms) {
  return write_checkpoint(os, writer, state, recorded_ms, false);
}

}  // namespace qm::capture
