/*
 * Locates the helper, checks it and starts it. resolve_meeting_helper yields an open program file
 * that has passed the location and signer checks, and launch_native_capture takes such a file, so
 * the caller resolves first and launches second. Launching connects the child's output to a reader
 * thread through the line channel, then sends "start" and hands everything to a HelperProcess.
 */
#include "capture/helper_launch.hpp"

#include <algorithm>
#include <utility>

#include "capture/helper_channel.hpp"
#include "capture/helper_reader.hpp"
#include "capture/messages.hpp"
#include "capture/records.hpp"

namespace qm::capture {
namespace {

// The helper is a small program: a file far larger is not ours.
constexpr std::uint64_t max_helper_bytes = std::uint64_t{256} << 20;

// Compared component by component, so /app/res is not a prefix of /app/resources.
bool is_path_prefix(const std::filesystem::path& prefix, const std::filesystem::path& path) {
  // The prefix holds when all its components were matched, as with /app/res and /app/res/binaries.
  // Equal paths count as well.
  auto [prefix_end, path_at] = std::mismatch(prefix.begin(), prefix.end(), path.begin(), path.end());
  return prefix_end == prefix.end();
}

}  // namespace

Result<std::unique_ptr<os::ProgramFile>> resolve_meeting_helper(os::Os& os,
                                                                const std::filesystem::path& resource_folder,
                                                                const std::filesystem::path& own_executable) {
  if (!os.supports_meeting_capture()) return make_error(messages::requires_windows_1809);
  const std::filesystem::path candidate = resource_folder / "binaries" / meeting_helper_file_name;
  auto entry = os.entry_info(candidate);
  // A failed lookup and an absent entry give the same error.
  if (!entry || !entry.value()) return make_error(messages::signed_meeting_helper_is_not_bundled);
  if (entry.value()->kind == os::EntryKind::SymbolicLink) {
    return make_error(messages::meeting_helper_must_not_be_a_symbolic_link);
  }
  // Only a regular file can be copied; the open file is asked again below.
  if (entry.value()->kind != os::EntryKind::RegularFile) {
    return make_error(messages::meeting_helper_must_be_a_bundled_resource);
  }
  // Everything from here on asks the open file, never the path again.
  auto helper = os.open_sealed_program(candidate, max_helper_bytes);
  if (!helper) return make_error(messages::meeting_helper_unavailable);
  auto location = helper.value()->location();
  if (!location) return make_error(messages::meeting_helper_unavailable);
  // The folder is made canonical so that it can be compared with the open file's location; a link
  // within the folder's own path would otherwise break the match.
  auto resources = os.canonical_path(resource_folder);
  if (!resources) return make_error(messages::app_resources_unavailable);
  auto kind = helper.value()->info();
  // A location outside the folder, a failed query and a kind other than a regular file all end in
  // the same refusal.
  if (!is_path_prefix(resources.value(), location.value()) || !kind ||
      kind.value().kind != os::EntryKind::RegularFile) {
    return make_error(messages::meeting_helper_must_be_a_bundled_resource);
  }
  // The signer is checked on the same open object that is returned, so the caller launches what
  // was verified.
  if (auto signer = verify_helper_signer(os, own_executable, *helper.value()); !signer) return signer.error();
  return helper;
}

Result<void> verify_helper_signer(os::Os& os, const std::filesystem::path& own_executable, os::ProgramFile& helper) {
  auto own = os.open_program(own_executable);
  if (!own) return make_error(messages::signed_app_and_helper_required);
  auto app = read_signer_thumbprint(os, *own.value());
  if (!app) return app.error();
  auto helper_signer = read_signer_thumbprint(os, helper);
  if (!helper_signer) return helper_signer.error();
  // The thumbprints are compared as exact text, with no change of letter case.
  if (app.value() != helper_signer.value()) return make_error(messages::helper_signer_differs);
  return {};
}

Result<std::string> read_signer_thumbprint(os::Os& os, os::ProgramFile& file) {
  auto thumbprint = os.signer_thumbprint(file);
  // A query that failed is reported apart from a file that yields no usable thumbprint, which is
  // handled next.
  if (!thumbprint) return make_error(messages::windows_signature_check_unavailable);
  const std::optional<std::string>& text = thumbprint.value();
  // 40 hexadecimal digits stand for 20 bytes. An absent, shorter or longer text is refused, so two
  // files without a signer can never compare as equal.
  if (!text || text->size() != 40 || !is_hex_text(*text)) return make_error(messages::signed_app_and_helper_required);
  return *text;
}

Result<std::unique_ptr<HelperProcess>> launch_native_capture(os::Os& os, os::ProgramFile& helper,
                                                             const HelperSession& session) {
  // Both values go into the control line, so their form is checked before any process exists.
  if (!is_uuid_text(session.session_id) || !is_sha256_text(session.scope_sha256)) {
    return make_error(messages::start_and_capture_owner_required);
  }
  const Error unavailable = make_error(messages::recording_unavailable_in_build);
  os::ProcessLaunch launch;
  launch.program = helper.path();
  launch.program_file = &helper;
  launch.input = os::ChildStream::Pipe;
  launch.output = os::ChildStream::Pipe;
  launch.error = os::ChildStream::Null;
  auto started = os.start_process(launch);
  if (!started || !started.value().input || !started.value().output) return unavailable;
  // Shared because the reader thread holds the child as well as the HelperProcess.
  auto child = std::make_shared<SharedHelperChild>(std::move(started.value().child));

  auto [sender, receiver] = make_helper_line_channel(helper_line_slots);
  // The reader runs before "start" is written, so the helper's first output already has someone to
  // take it.
  if (!run_reader_thread(std::move(started.value().output), std::move(sender), child)) {
    end_shared_helper(*child);
    return unavailable;
  }
  std::unique_ptr<os::PipeWriter> input = std::move(started.value().input);
  if (auto written = write_control_line(*input, session.session_id, session.scope_sha256, "start", true); !written) {
    // Ended explicitly: the reader thread may still share the child, so dropping this pointer
    // alone need not end the process.
    end_shared_helper(*child);
    input->close();
    return written.error();
  }
  return std::make_unique<HelperProcess>(session, std::move(child), std::move(input), std::move(receiver));
}

}  // namespace qm::capture
