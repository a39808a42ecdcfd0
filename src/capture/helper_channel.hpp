// The channel that carries the helper's event lines from the reader thread to
// the event thread: a fixed number of slots, and neither end ever waits.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <utility>

namespace qm::capture {

inline constexpr std::size_t helper_line_slots = 64;

namespace detail {
struct HelperLineQueue;
}

class HelperLineSender {
 public:
  enum class Sent { Queued, Full, ReceiverGone };

  explicit HelperLineSender(std::shared_ptr<detail::HelperLineQueue> queue);
  HelperLineSender(HelperLineSender&&) noexcept = default;
  HelperLineSender& operator=(HelperLineSender&&) noexcept;
  HelperLineSender(const HelperLineSender&) = delete;
  HelperLineSender& operator=(const HelperLineSender&) = delete;
  // The receiver sees the channel disconnected once it has taken what is queued.
  ~HelperLineSender();

  // A full channel or a gone receiver drops the line.
  Sent try_send(std::string line);

 private:
  void disconnect();
  std::shared_ptr<detail::HelperLineQueue> queue_;
};

class HelperLineReceiver {
 public:
  enum class Kind { Line, Empty, Disconnected };
  struct Taken {
    Kind kind = Kind::Empty;
    std::string line;
  };

  explicit HelperLineReceiver(std::shared_ptr<detail::HelperLineQueue> queue);
  HelperLineReceiver(HelperLineReceiver&&) noexcept = default;
  HelperLineReceiver& operator=(HelperLineReceiver&&) noexcept;
  HelperLineReceiver(const HelperLineReceiver&) = delete;
  HelperLineReceiver& operator=(const HelperLineReceiver&) = delete;
  // The sender's next offer fails.
  ~HelperLineReceiver();

  // The oldest queued line; Disconnected only when none is queued and the sender is gone.
  Taken try_receive();

 private:
  void disconnect();
  std::shared_ptr<detail::HelperLineQueue> queue_;
};

std::pair<HelperLineSender, HelperLineReceiver> make_helper_line_channel(std::size_t slots = helper_line_slots);

}  // namespace qm::capture
