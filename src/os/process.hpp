// Child processes with pipes to their standard streams. The child is a real
// process, so the bounds of these waits are real time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/clock.hpp"
#include "common/result.hpp"

namespace qm::os {

// Where one of a child's standard streams goes.
enum class ChildStream { Pipe, Null };

class ProgramFile;

struct ProcessLaunch {
  // An absolute path: started directly, never through a shell or a search of PATH.
  std::filesystem::path program;
  // The arguments after the program's own name.
  std::vector<std::string> arguments;
  // Set in the child's environment, which is otherwise this process's own.
  std::vector<std::pair<std::string, std::string>> environment;
  ChildStream input = ChildStream::Pipe;
  ChildStream output = ChildStream::Pipe;
  ChildStream error = ChildStream::Pipe;
  // When set, the child runs this open file, which must stay open through the
  // start, and `program` is only its name (on Linux the file is executed from
  // its descriptor, so it must be a binary, not a script).
  ProgramFile* program_file = nullptr;
};

// How a child ended: its exit code, or none when it was ended from outside
// (by a signal) instead of exiting.
struct ProcessExit {
  std::optional<int> code;
};

// The write end of a child's standard input; closed when destroyed.
class PipeWriter {
 public:
  virtual ~PipeWriter() = default;
  // Writes all of `bytes`. Fails when the child has closed its end, or when
  // `bound` passes first (a child that does not read); part of `bytes` may be
  // written by then.
  virtual Result<void> write_all(std::string_view bytes, Duration bound) = 0;
  // The child reads the end of its input.
  virtual void close() = 0;
};

struct PipeRead {
  enum class Kind { Data, End, TimedOut, Failed };
  Kind kind = Kind::Failed;
  std::size_t size = 0;  // bytes read, for Data
};

// The read end of a child's standard output or error; closed when destroyed.
class PipeReader {
 public:
  virtual ~PipeReader() = default;
  // Reads what has come, up to out.size() bytes, waiting up to `bound` for it.
  virtual PipeRead read(std::span<std::uint8_t> out, Duration bound) = 0;
};

// A started child. Not for use by two threads at once.
class ChildProcess {
 public:
  // A child still running is killed and reaped first.
  virtual ~ChildProcess() = default;
  virtual std::uint32_t id() const = 0;
  // Waits up to `bound` for the child to end by itself; none while it runs.
  virtual std::optional<ProcessExit> wait_for_exit(Duration bound) = 0;
  // Asks the child to end, waits up to `grace`, then kills it (at once when
  // `grace` is zero) and reaps it. An error only when even the kill did not end
  // it within a few seconds.
  virtual Result<ProcessExit> end(Duration grace) = 0;
};

// What Os::start_process gives: the child and the parent's ends of the
// streams asked for as pipes (null for the others). Each piece may go to a
// thread of its own.
struct StartedProcess {
  std::unique_ptr<ChildProcess> child;
  std::unique_ptr<PipeWriter> input;
  std::unique_ptr<PipeReader> output;
  std::unique_ptr<PipeReader> error;
};

// Cuts what a pipe carries into lines. Not for use by two threads at once.
class LineReader {
 public:
  enum class Kind {
    Line,       // `text` is the next line without its line feed (a carriage return before it stays)
    End,        // the stream ended after a whole line
    Truncated,  // the stream ended inside a line
    TooLong,    // a line, its line feed counted, outgrew the limit
    TimedOut,   // no whole line within the bound; what came is kept for the next call
    Failed,     // the pipe failed
  };
  struct Next {
    Kind kind = Kind::Failed;
    std::string text;
  };

  LineReader(std::unique_ptr<PipeReader> pipe, std::size_t max_line_bytes);

  // After anything but Line and TimedOut, every later call gives the same kind.
  Next next(Duration bound);

 private:
  std::unique_ptr<PipeReader> pipe_;
  const std::size_t max_line_bytes_;
  std::string buffer_;
  std::size_t begin_ = 0;    // start of the current line in buffer_
  std::size_t scanned_ = 0;  // bytes of the current line known to hold no line feed
  std::optional<Kind> finished_;
};

}  // namespace qm::os
