#include "recording.hpp"

#include <algorithm>
#include <cstdlib>

namespace qm::helper {
namespace {

constexpr std::uint64_t kSampleRate = 16000;
constexpr std::size_t kBytesPerSample = 2;
constexpr auto kPacketInterval = std::chrono::milliseconds(100);
// Two seconds: far below the 350,000 base64 characters a packet may have.
constexpr std::size_t kMaxPacketBytes = 2 * kSampleRate * kBytesPerSample;
constexpr std::uint64_t kMaxClockMs = 14'400'000;

std::uint64_t whole_ms(std::chrono::steady_clock::duration duration) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
  return std::min<std::uint64_t>(static_cast<std::uint64_t>(std::max<std::int64_t>(ms, 0)), kMaxClockMs);
}

}  // namespace

Recording::Recording(EventOutput& output, Steady::time_point origin) : output_(output), origin_(origin) {}

Recording::~Recording() { end(); }

double Recording::seconds_since_origin(Steady::time_point when) const {
  return std::max(0.0, std::chrono::duration<double>(when - origin_).count());
}

double Recording::host_time(const TrackAudio& track, std::uint64_t sample) const {
  return track.zero_seconds.value_or(0.0) + static_cast<double>(sample) / kSampleRate;
}

// The first samples of a track are placed by their arrival, less their length.
void Recording::start_timeline(TrackAudio& track, std::size_t bytes, Steady::time_point arrived) {
  if (track.zero_seconds) return;
  const double length = static_cast<double>(bytes / kBytesPerSample) / kSampleRate;
  track.zero_seconds = std::max(0.0, seconds_since_origin(arrived) - length);
}

void Recording::add_audio(Track which, std::span<const std::uint8_t> pcm, Steady::time_point arrived) {
  pcm = pcm.first(pcm.size() - pcm.size() % kBytesPerSample);
  std::lock_guard lock(mutex_);
  TrackAudio& track = tracks_[static_cast<std::size_t>(which)];
  start_timeline(track, pcm.size(), arrived);
  if (!paused_ && !ended_) {
    if (track.waiting.empty()) track.first_waiting_sample = track.samples;
    track.waiting.insert(track.waiting.end(), pcm.begin(), pcm.end());
  }
  track.samples += pcm.size() / kBytesPerSample;
}

void Recording::add_hole(Track which, std::size_t missing_bytes, Steady::time_point arrived) {
  std::lock_guard lock(mutex_);
  TrackAudio& track = tracks_[static_cast<std::size_t>(which)];
  start_timeline(track, missing_bytes, arrived);
  const std::uint64_t missing = missing_bytes / kBytesPerSample;
  if (!paused_ && !ended_) {
    // What came before the hole keeps its own times.
    send_waiting(which);
    output_.audio_gap(which, host_time(track, track.samples), missing * 1000 / kSampleRate);
  }
  track.samples += missing;
}

void Recording::fail(std::string_view message) {
  output_.failure("error", message);
  std::_Exit(1);
}

void Recording::begin() {
  {
    std::lock_guard lock(mutex_);
    paused_ = false;
    recording_since_ = Steady::now();
    output_.state("recording");
  }
  ticker_ = std::thread([this] { tick_until_ended(); });
}

void Recording::pause() {
  std::lock_guard lock(mutex_);
  if (!paused_) {
    send_waiting();
    paused_ = true;
    recorded_ += Steady::now() - recording_since_;
  }
  output_.state("paused");
}

void Recording::resume() {
  std::lock_guard lock(mutex_);
  if (paused_) {
    paused_ = false;
    recording_since_ = Steady::now();
  }
  output_.state("recording");
}

void Recording::heartbeat() {
  std::lock_guard lock(mutex_);
  const auto now = Steady::now();
  const std::uint64_t elapsed = whole_ms(now - origin_);
  const std::uint64_t recorded = whole_ms(recorded_ + (paused_ ? Steady::duration{} : now - recording_since_));
  output_.heartbeat(elapsed, std::min(recorded, elapsed));
}

void Recording::end() {
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
    for (auto& track : tracks_) track.waiting.clear();
  }
  ended_changed_.notify_all();
  if (ticker_.joinable()) ticker_.join();
}

void Recording::send_waiting() {
  send_waiting(Track::System);
  send_waiting(Track::Microphone);
}

void Recording::send_waiting(Track which) {
  TrackAudio& track = tracks_[static_cast<std::size_t>(which)];
  std::size_t offset = 0;
  while (track.waiting.size() - offset >= kBytesPerSample) {
    const std::size_t size = std::min(kMaxPacketBytes, track.waiting.size() - offset);
    output_.audio(which, host_time(track, track.first_waiting_sample),
                  std::span<const std::uint8_t>(track.waiting).subspan(offset, size), ++track.sequence);
    offset += size;
    track.first_waiting_sample += size / kBytesPerSample;
  }
  track.waiting.clear();
}

// Packets go out on a fixed beat of the monotonic clock; a beat missed (a
// stalled reader) is not made up in a burst.
void Recording::tick_until_ended() {
  std::unique_lock lock(mutex_);
  auto next = Steady::now() + kPacketInterval;
  while (!ended_) {
    if (ended_changed_.wait_until(lock, next, [&] { return ended_; })) break;
    if (!paused_) send_waiting();
    next = std::max(next + kPacketInterval, Steady::now());
  }
}

}  // namespace qm::helper
