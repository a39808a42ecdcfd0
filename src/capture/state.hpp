// The capture bridge's one managed value: the page-facing bookkeeping
// (CaptureShared) behind its own lock, and the recording host, which keeps
// its own state behind its lock (host.hpp). Lock order: CaptureShared before
// the host's lock; no code takes CaptureShared while it holds the host's.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "capture/page_requests.hpp"
#include "capture/records.hpp"
#include "common/clock.hpp"
#include "common/json.hpp"
#include "common/poisonable_mutex.hpp"
#include "common/result.hpp"
#include "framework/app.hpp"

namespace qm::capture {

class RecordingHostOps;

struct CaptureRequestEntry {
  std::string id;
  json::Value request;               // the element exactly as the page sent it
  std::optional<json::Value> answer;  // the CaptureAck last sent for it
};

// One-shot proof that the user pressed a native recording control.
struct LocalGesture {
  std::string intent_id;
  std::string actor_id;
  std::string action;  // "start" or "resume"
  std::optional<RecordingBinding> binding;  // the recording to resume
  MonotonicTime taken_at{};
};

// Left by allocate, used up by the matching start.
struct StartLease {
  std::string intent_id;  // empty when the allocate had no nativeIntentId
  RecordingBinding binding;
};

// A "setup.open" request waiting for the user's choice in the overlay.
struct PendingSetup {
  Request request;
  MonotonicTime filed_at{};
};

// The page-facing bookkeeping; held only for short steps (see README).
struct CaptureShared {
  std::deque<CaptureRequestEntry> history;  // oldest first, at most history_limit
  std::optional<LocalGesture> gesture;
  std::optional<StartLease> lease;
  std::optional<RecordingBinding> active_binding;
  std::optional<PendingSetup> pending_setup;
  std::optional<FlatScope> chosen_setup;
};

inline constexpr std::size_t history_limit = 64;

// Takes one event packet to the main page; an error text when it was not taken.
using EventSink = std::function<Result<void>(const json::Value& packet)>;

// Where the helper and the recovery records are, fixed at setup.
struct CaptureFolders {
  std::filesystem::path resource_dir;
  std::filesystem::path data_dir;  // <roaming app data>/meeting-capture
  std::filesystem::path own_executable;
};

struct CaptureState {
  CaptureFolders folders;
  std::shared_ptr<const EventSink> event_sink;
  std::shared_ptr<PoisonableMutex<CaptureShared>> shared = std::make_shared<PoisonableMutex<CaptureShared>>();
  // Requests reach the recording host only through it; every thread that
  // uses the host holds this pointer, never a copy of its state.
  std::shared_ptr<RecordingHostOps> host;
};

// The managed value; null before setup made it.
std::shared_ptr<CaptureState> find_capture_state(fw::AppHandle& app);

// The next number of the process-wide ticket counter: 1, 2, 3, ...
std::uint64_t next_ticket_number();

}  // namespace qm::capture
