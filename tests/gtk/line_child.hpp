// A helper program of the tests, started directly, told lines on its standard
// input and read line by line from its output, every wait bounded.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "os/os.hpp"
#include "os/process.hpp"

namespace qm::fw::gtk_test {

class LineChild {
 public:
  LineChild(std::string program, std::vector<std::string> arguments) {
    os::ProcessLaunch launch;
    launch.program = std::move(program);
    launch.arguments = std::move(arguments);
    launch.error = os::ChildStream::Null;
    auto started = os_->start_process(launch);
    if (!started) {
      ADD_FAILURE() << started.error().message;
      return;
    }
    process_ = std::move(started).value();
    lines_.emplace(std::move(process_.output), 4096);
  }
  ~LineChild() {
    if (process_.input) process_.input->close();
    if (process_.child) (void)process_.child->end(std::chrono::seconds(5));
  }
  LineChild(const LineChild&) = delete;
  LineChild& operator=(const LineChild&) = delete;

  // The next line it prints; empty when none comes within the bound.
  std::string next_line() {
    if (!lines_) return {};
    auto next = lines_->next(std::chrono::seconds(20));
    return next.kind == os::LineReader::Kind::Line ? next.text : std::string();
  }

  // It reads the end of its input (and, as every helper here, ends).
  void close_input() {
    if (process_.input) process_.input->close();
  }

  bool send(const std::string& line) {
    return process_.input && process_.input->write_all(line + "\n", std::chrono::seconds(5)).ok();
  }

 private:
  std::shared_ptr<os::Os> os_ = os::make_posix_os();
  os::StartedProcess process_;
  std::optional<os::LineReader> lines_;
};

}  // namespace qm::fw::gtk_test
