/*
 * Cuts the pipe's byte stream into lines, keeping unread bytes in the buffer from one call to the
 * next. begin_ marks the first byte not yet handed out and scanned_ how many after it hold no
 * newline, so nothing is searched twice. A timeout leaves all this for the next call to resume,
 * while an end or an error is kept and repeated.
 */
#include <array>
#include <chrono>

#include "os/process.hpp"

namespace qm::os {

namespace {
constexpr std::size_t read_chunk = 8192;
}  // namespace

LineReader::LineReader(std::unique_ptr<PipeReader> pipe, std::size_t max_line_bytes)
    : pipe_(std::move(pipe)), max_line_bytes_(max_line_bytes) {}

LineReader::Next LineReader::next(Duration bound) {
  if (finished_) return {*finished_, {}};
  using Steady = std::chrono::steady_clock;
  const auto start = Steady::now();
  const auto finish = [&](Kind kind) -> Next {
    finished_ = kind;
    buffer_.clear();
    return {kind, {}};
  };
  for (;;) {
    const std::size_t end = buffer_.find('\n', begin_ + scanned_);
    if (end != std::string::npos) {
      // The newline counts: with a limit of 10, nine bytes and a newline pass and ten do not.
      // Below, ten bytes without a newline are already too long.
      if (end - begin_ + 1 > max_line_bytes_) return finish(Kind::TooLong);
      Next line{Kind::Line, buffer_.substr(begin_, end - begin_)};
      begin_ = end + 1;
      scanned_ = 0;
      // Drop consumed lines once they make up most of the buffer.
      if (begin_ > buffer_.size() / 2) {
        buffer_.erase(0, begin_);
        begin_ = 0;
      }
      return line;
    }
    scanned_ = buffer_.size() - begin_;
    if (scanned_ >= max_line_bytes_) return finish(Kind::TooLong);

    const auto spent = std::chrono::duration_cast<Duration>(Steady::now() - start);
    std::array<std::uint8_t, read_chunk> chunk{};
    const PipeRead got = pipe_->read(chunk, spent >= bound ? Duration::zero() : bound - spent);
    switch (got.kind) {
      case PipeRead::Kind::Data:
        buffer_.append(reinterpret_cast<const char*>(chunk.data()), got.size);
        break;
      case PipeRead::Kind::End:
        return finish(scanned_ == 0 ? Kind::End : Kind::Truncated);
      case PipeRead::Kind::TimedOut:
        return {Kind::TimedOut, {}};
      case PipeRead::Kind::Failed:
        return finish(Kind::Failed);
    }
  }
}

}  // namespace qm::os
