// What the staged files of every system do alike: the writing steps go to the
// file being written, and publish() waits for its close and comes only once.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "os/os.hpp"

namespace qm::os {

class StagedFileBase : public StagedFile {
 public:
  Result<void> write(std::span<const std::uint8_t> bytes) final { return file_->write(bytes); }
  Result<void> flush() final { return file_->flush(); }
  Result<void> close() final {
    closed_ = true;
    return file_->close();
  }

  Result<Published> publish() final {
    if (!closed_) return make_error("The file " + shown_ + " is still open.");
    if (published_) return make_error("The file " + shown_ + " is saved already.");
    auto moved = move_to_name();
    if (moved && moved.value() == Published::Done) {
      published_ = true;
    } else if (moved) {
      discard();
    }
    return moved;
  }

 protected:
  // `shown` names the chosen path in errors.
  StagedFileBase(std::unique_ptr<File> file, std::string shown) : file_(std::move(file)), shown_(std::move(shown)) {}
  // A derived destructor calls this first: the file is closed, and it goes
  // unless it was published.
  void end() {
    file_.reset();
    if (!published_) discard();
  }
  // Gives the closed file its chosen name, replacing nothing.
  virtual Result<Published> move_to_name() = 0;
  // Removes the file, and nothing else; a second call does nothing.
  virtual void discard() = 0;

 private:
  std::unique_ptr<File> file_;
  const std::string shown_;
  bool closed_ = false;
  bool published_ = false;
};

}  // namespace qm::os
