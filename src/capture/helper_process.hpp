// The live recording helper as a recording holds it, and the control lines
// sent down its standard input. Every call here is made under the recording
// host's lock, so control lines never interleave.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "capture/helper_channel.hpp"
#include "common/poisonable_mutex.hpp"
#include "common/result.hpp"
#include "os/process.hpp"

namespace qm::capture {

// The session a helper was started for.
struct HelperSession {
  std::string session_id;    // 36 characters
  std::string scope_sha256;  // 64 hexadecimal digits
};

// The helper's process, shared by its HelperProcess and its reader thread.
// Lock order: the recording host's lock, then this one.
using SharedHelperChild = PoisonableMutex<std::unique_ptr<os::ChildProcess>>;

// Ends the helper at once and waits for it (bounded); nothing when the lock is poisoned.
void end_shared_helper(SharedHelperChild& child);

class HelperProcess {
 public:
  HelperProcess(HelperSession session, std::shared_ptr<SharedHelperChild> child,
                std::unique_ptr<os::PipeWriter> input, HelperLineReceiver lines);
  // Closes it.
  ~HelperProcess();
  HelperProcess(const HelperProcess&) = delete;
  HelperProcess& operator=(const HelperProcess&) = delete;

  const HelperSession& session() const { return session_; }
  // Set once a "stop" was written, and by close().
  bool closed() const { return closed_; }

  // The next event line, without waiting; Disconnected once closed.
  HelperLineReceiver::Taken try_receive_line();

  // Marks it closed, ends the helper and waits for it, closes its input and
  // drops the line receiver; the reader thread then ends by itself.
  void close();

 private:
  friend Result<void> send_capture_control(HelperProcess& helper, std::string_view session_id,
                                           std::string_view scope_sha256, std::string_view type,
                                           bool explicit_request);

  const HelperSession session_;
  std::shared_ptr<SharedHelperChild> child_;
  std::unique_ptr<os::PipeWriter> input_;
  std::optional<HelperLineReceiver> lines_;
  bool closed_ = false;
};

// A "pause", "resume" (explicit only), "heartbeat" or "stop" for the recording
// whose binding carries `session_id` and `scope_sha256`. After a stop, a
// further stop succeeds without writing; anything else is refused.
Result<void> send_capture_control(HelperProcess& helper, std::string_view session_id, std::string_view scope_sha256,
                                  std::string_view type, bool explicit_request);

// Writes one control line (helper_protocol's encoding) in nine writes, each
// completed in full, within a bound of 2 s for the whole line.
Result<void> write_control_line(os::PipeWriter& input, std::string_view session_id, std::string_view scope_sha256,
                                std::string_view type, bool explicit_request);

}  // namespace qm::capture
