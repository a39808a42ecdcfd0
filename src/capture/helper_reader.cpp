#include "capture/helper_reader.hpp"

#include <utility>

#include "common/clock.hpp"
#include "common/utf8.hpp"
#include "os/thread.hpp"

namespace qm::capture {
namespace {

// The pieces the thread owns; ended in the order the recording relies on.
struct ReaderPieces {
  std::unique_ptr<os::PipeReader> output;
  HelperLineSender lines;
  std::shared_ptr<SharedHelperChild> child;
};

// The helper is bounded by its own end: its output closes when it is ended.
void read_capture_packets(ReaderPieces pieces) {
  {
    os::LineReader reader(std::move(pieces.output), max_helper_line_bytes);
    for (;;) {
      auto next = reader.next(Duration::max());
      if (next.kind == os::LineReader::Kind::TimedOut) continue;
      if (next.kind != os::LineReader::Kind::Line) break;
      if (!is_scalar_utf8(next.text)) break;
      if (pieces.lines.try_send(std::move(next.text)) != HelperLineSender::Sent::Queued) break;
    }
    end_shared_helper(*pieces.child);
  }  // the output pipe closes here, before the sender goes
  pieces.lines = HelperLineSender(nullptr);
  pieces.child.reset();
}

}  // namespace

Result<void> run_reader_thread(std::unique_ptr<os::PipeReader> output, HelperLineSender lines,
                               std::shared_ptr<SharedHelperChild> child) {
  auto pieces = std::make_shared<ReaderPieces>(ReaderPieces{std::move(output), std::move(lines), std::move(child)});
  auto thread = os::Thread::start({"qm-capture-read", 0}, [pieces] { read_capture_packets(std::move(*pieces)); });
  if (!thread) return thread.error();
  thread.value().detach();
  return {};
}

}  // namespace qm::capture

