// The one object all native parts of the assistant overlay share: the mutable
// overlay record behind its one lock, the presentation thread's stop flag,
// the revision counter of page reads and the text naming this process run.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "common/json.hpp"
#include "common/oneshot.hpp"
#include "os/os.hpp"

namespace qm::overlay {

// Window `main`'s own frame, kept while it serves as the chat panel.
struct SavedMainWindow {
  std::string kind;  // "chat", "call" or "approvals"
  std::int32_t outer_x = 0;
  std::int32_t outer_y = 0;
  std::uint32_t inner_width = 0;
  std::uint32_t inner_height = 0;
  bool visible = false;
  bool minimized = false;
  bool maximized = false;
  bool fullscreen = false;
  bool decorated = false;
  bool always_on_top = false;
};

// The page's chat layout last applied to window `main` (physical pixels).
struct AcceptedChatLayout {
  std::string frame_id;
  std::string actor_id;
  std::string canvas_id;
  std::uint64_t frame_epoch = 0;
  std::uint64_t revision = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Carries the page's acknowledgement (any JSON value) to the one waiting control.
using AckSender = oneshot::Sender<json::Value>;

inline constexpr std::size_t pending_ack_limit = 32;

struct OverlayInner {
  std::optional<SavedMainWindow> saved_main_frame;
  std::optional<SavedMainWindow> previous_main_frame;
  std::optional<std::string> presented_frame_id;
  std::optional<std::string> pending_frame_id;
  std::optional<AcceptedChatLayout> accepted_chat_layout;
  std::optional<std::string> actor_id;
  json::Value presentation;  // null until the page reports one
  std::optional<json::Value> snapshot;
  std::optional<json::Value> published_chat_frame;
  std::optional<json::Value> native_layout;
  std::map<std::string, AckSender> pending_acks;  // control id -> its waiter
  std::uint64_t applied_revision = 0;
  double requested_width = 0;
  double requested_height = 0;
  std::uint64_t frame_epoch = 0;
  bool chat_confirmed = false;
  bool overlay_wanted = false;
  bool main_front = false;
};

// Held only for short reads and changes: never while a window is changed, a
// script is evaluated, a job is posted, a channel is waited on or a lock of
// the capture state is taken.
class LockedInner {
 public:
  class Guard {
   public:
    OverlayInner* operator->() const { return value_; }
    OverlayInner& operator*() const { return *value_; }
    void unlock() { lock_.unlock(); }

   private:
    friend class LockedInner;
    Guard(std::mutex& mutex, OverlayInner& value) : lock_(mutex), value_(&value) {}
    std::unique_lock<std::mutex> lock_;
    OverlayInner* value_;
  };

  Guard lock() { return Guard(mutex_, value_); }

 private:
  std::mutex mutex_;
  OverlayInner value_;
};

// Managed for the whole run; threads and posted jobs keep it by shared_ptr.
struct State {
  explicit State(std::string lifetime) : window_lifetime(std::move(lifetime)) {}
  // Wakes the presentation thread, which keeps the state only for a cycle.
  ~State() { presentation_stop.request_stop(); }
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  LockedInner inner;
  std::stop_source presentation_stop;
  std::atomic<std::uint64_t> revision_counter{0};
  const std::string window_lifetime;

  // The next revision of a page read or a page-change reset.
  std::uint64_t next_revision() { return revision_counter.fetch_add(1) + 1; }
};

// Milliseconds since 1970 on the OS layer's wall clock; 0 for a time before.
std::uint64_t unix_time_ms(os::Clock& clock);

// "<process id>:<unix ms now>".
std::shared_ptr<State> make_state(os::Os& os);

}  // namespace qm::overlay
