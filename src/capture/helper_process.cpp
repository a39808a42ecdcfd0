/*
 * Holds a running helper and writes its control lines. send_capture_control checks session, closed
 * flag and type before write_control_line touches the pipe, while close() releases the child, the
 * input and the receiver together. A written "stop" only sets the closed flag; the process and its
 * channel remain until close().
 */
#include "capture/helper_process.hpp"

#include <chrono>
#include <string>
#include <utility>

#include "capture/messages.hpp"
#include "common/clock.hpp"
#include "helper_protocol/control_line.hpp"

namespace qm::capture {
namespace {

// A helper that reads its input takes a line at once; one that does not must
// not hold the recording host's lock for long.
constexpr auto control_line_bound = std::chrono::seconds(2);

}  // namespace

void end_shared_helper(SharedHelperChild& child) {
  auto guard = child.lock();
  if (!guard) return;
  // The pointer inside the lock may be null, in which case there is nothing to end.
  if (*guard.value()) (void)(*guard.value())->end(Duration::zero());
}

HelperProcess::HelperProcess(HelperSession session, std::shared_ptr<SharedHelperChild> child,
                             std::unique_ptr<os::PipeWriter> input, HelperLineReceiver lines)
    : session_(std::move(session)), child_(std::move(child)), input_(std::move(input)), lines_(std::move(lines)) {}

HelperProcess::~HelperProcess() { close(); }

HelperLineReceiver::Taken HelperProcess::try_receive_line() {
  if (!lines_) return {HelperLineReceiver::Kind::Disconnected, {}};
  return lines_->try_receive();
}

// Can be called again, as the destructor does after an explicit close: the members are reset, so
// the second call finds nothing to release.
void HelperProcess::close() {
  closed_ = true;
  if (child_) end_shared_helper(*child_);
  if (input_) input_->close();
  input_.reset();
  lines_.reset();
  child_.reset();
}

Result<void> write_control_line(os::PipeWriter& input, std::string_view session_id, std::string_view scope_sha256,
                                std::string_view type, bool explicit_request) {
  const helper_protocol::ControlLine line{std::string(type), std::string(scope_sha256), std::string(session_id),
                                          explicit_request};
  // A steady clock keeps changes to the system time from stretching or cutting the bound.
  const auto start = std::chrono::steady_clock::now();
  for (const std::string_view piece : helper_protocol::control_line_pieces(line)) {
    const auto spent = std::chrono::duration_cast<Duration>(std::chrono::steady_clock::now() - start);
    // The pieces share one budget. After 1.5 s the next piece has 0.5 s left, and from 2 s on it
    // gets zero, never a negative time.
    const Duration left = spent >= control_line_bound ? Duration::zero() : control_line_bound - spent;
    if (!input.write_all(piece, left)) return make_error(messages::native_capture_control_closed);
  }
  return {};
}

Result<void> send_capture_control(HelperProcess& helper, std::string_view session_id, std::string_view scope_sha256,
                                  std::string_view type, bool explicit_request) {
  // Checked before the closed flag, so even a repeated stop must name the right session.
  if (session_id != helper.session_.session_id || scope_sha256 != helper.session_.scope_sha256) {
    return make_error(messages::original_recording_session_required);
  }
  if (helper.closed_) {
    if (type == "stop") return {};
    return make_error(messages::recording_closed);
  }
  // "start" is refused here; launch_native_capture writes it directly through write_control_line.
  if (type != "pause" && type != "resume" && type != "stop" && type != "heartbeat") {
    return make_error(messages::invalid_capture_control);
  }
  if (type == "resume" && !explicit_request) return make_error(messages::invalid_capture_control);
  if (!helper.input_) return make_error(messages::native_capture_control_closed);
  if (auto written = write_control_line(*helper.input_, session_id, scope_sha256, type, explicit_request); !written) {
    return written;
  }
  // Set only after the write succeeded, so a stop that failed does not count as sent and a later
  // one is written again.
  if (type == "stop") helper.closed_ = true;
  return {};
}

}  // namespace qm::capture
