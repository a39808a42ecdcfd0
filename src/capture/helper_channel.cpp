/*
 * Keeps a bounded queue in shared ownership between one sender and one receiver, so either end can
 * be destroyed first. Each end sets its own flag under the queue's mutex when it goes, and the
 * other end learns of it at its next call.
 */
#include "capture/helper_channel.hpp"

#include <deque>
#include <mutex>

namespace qm::capture {

namespace detail {
struct HelperLineQueue {
  explicit HelperLineQueue(std::size_t slots) : slots(slots) {}
  const std::size_t slots;
  std::mutex mutex;  // leaf lock
  std::deque<std::string> lines;
  bool sender_gone = false;
  bool receiver_gone = false;
};
}  // namespace detail

HelperLineSender::HelperLineSender(std::shared_ptr<detail::HelperLineQueue> queue) : queue_(std::move(queue)) {}

HelperLineSender& HelperLineSender::operator=(HelperLineSender&& other) noexcept {
  if (this != &other) {
    // The old queue is told first; otherwise its receiver would keep seeing Empty instead of
    // Disconnected.
    disconnect();
    queue_ = std::move(other.queue_);
  }
  return *this;
}

HelperLineSender::~HelperLineSender() { disconnect(); }

void HelperLineSender::disconnect() {
  // A moved-from sender has no queue, so destroying it does not mark the channel as disconnected.
  if (!queue_) return;
  std::lock_guard lock(queue_->mutex);
  queue_->sender_gone = true;
}

HelperLineSender::Sent HelperLineSender::try_send(std::string line) {
  if (!queue_) return Sent::ReceiverGone;
  std::lock_guard lock(queue_->mutex);
  if (queue_->receiver_gone) return Sent::ReceiverGone;
  // With 64 slots, the 65th unread line is refused and the queued ones stay.
  if (queue_->lines.size() >= queue_->slots) return Sent::Full;
  queue_->lines.push_back(std::move(line));
  return Sent::Queued;
}

HelperLineReceiver::HelperLineReceiver(std::shared_ptr<detail::HelperLineQueue> queue) : queue_(std::move(queue)) {}

HelperLineReceiver& HelperLineReceiver::operator=(HelperLineReceiver&& other) noexcept {
  if (this != &other) {
    disconnect();
    queue_ = std::move(other.queue_);
  }
  return *this;
}

HelperLineReceiver::~HelperLineReceiver() { disconnect(); }

void HelperLineReceiver::disconnect() {
  if (!queue_) return;
  std::lock_guard lock(queue_->mutex);
  queue_->receiver_gone = true;
  // Nobody can take these lines any more, so their memory is freed now even if the sender lives
  // on.
  queue_->lines.clear();
}

HelperLineReceiver::Taken HelperLineReceiver::try_receive() {
  if (!queue_) return {Kind::Disconnected, {}};
  std::lock_guard lock(queue_->mutex);
  // Looked at before sender_gone, so lines sent just before the sender went are still handed out.
  if (!queue_->lines.empty()) {
    Taken taken{Kind::Line, std::move(queue_->lines.front())};
    queue_->lines.pop_front();
    return taken;
  }
  return {queue_->sender_gone ? Kind::Disconnected : Kind::Empty, {}};
}

std::pair<HelperLineSender, HelperLineReceiver> make_helper_line_channel(std::size_t slots) {
  auto queue = std::make_shared<detail::HelperLineQueue>(slots);
  return {HelperLineSender(queue), HelperLineReceiver(queue)};
}

}  // namespace qm::capture
