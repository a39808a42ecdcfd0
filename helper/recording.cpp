#include "recording.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace qm::helper {
namespace {

constexpr std::uint64_t sample_rate = 16000;
constexpr std::size_t bytes_per_sample = 2;
constexpr auto packet_interval = std::chrono::milliseconds(100);
// Two seconds: far below the 350,000 base64 characters a packet may have.
constexpr std::size_t max_packet_bytes = 2 * sample_rate * bytes_per_sample;
constexpr std::uint64_t max_clock_ms = 14'400'000;
// The page mixes the tracks in windows of 1,600 samples and starts its clock
// at the first packet after a start or resume; a packet that begins before
// that window is dropped, and a window one track does not fill is a gap.
constexpr std::uint64_t window_samples = 1600;
// A track more than this behind the other is a real gap: the page's mixer
// holds 300 ms back, so the lagging track's audio would come too late anyway.
constexpr std::uint64_t max_align_wait = 4800;
constexpr auto track_silence = std::chrono::seconds(1);
constexpr auto server_silence = std::chrono::seconds(10);

// The first window boundary of the host clock at or after a sample.
std::uint64_t window_at_or_after(std::uint64_t sample) {
  return (sample + window_samples - 1) / window_samples * window_samples;
}

// The first window boundary of the host clock at or after `seconds`.
std::uint64_t next_window(double seconds) {
  return window_at_or_after(static_cast<std::uint64_t>(std::ceil(seconds * sample_rate)));
}

std::uint64_t whole_ms(std::chrono::steady_clock::duration duration) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
  return std::min<std::uint64_t>(static_cast<std::uint64_t>(std::max<std::int64_t>(ms, 0)), max_clock_ms);
}

}  // namespace

Recording::Recording(EventOutput& output, Steady::time_point origin) : output_(output), origin_(origin) {}

Recording::~Recording() { end(); }

double Recording::seconds_since_origin(Steady::time_point when) const {
  return std::max(0.0, std::chrono::duration<double>(when - origin_).count());
}

double Recording::host_time(const TrackAudio& track, std::uint64_t sample) const {
  return track.zero_seconds.value_or(0.0) + static_cast<double>(sample) / sample_rate;
}

std::uint64_t Recording::host_sample(const TrackAudio& track, std::uint64_t sample) const {
  return static_cast<std::uint64_t>(std::llround(track.zero_seconds.value_or(0.0) * sample_rate)) + sample;
}

// The first samples of a track are placed by their arrival, less their length.
void Recording::start_timeline(TrackAudio& track, std::size_t bytes, Steady::time_point arrived) {
  if (track.zero_seconds) return;
  const double length = static_cast<double>(bytes / bytes_per_sample) / sample_rate;
  track.zero_seconds = std::max(0.0, seconds_since_origin(arrived) - length);
}

void Recording::add_audio(Track which, std::span<const std::uint8_t> pcm, Steady::time_point arrived) {
  pcm = pcm.first(pcm.size() - pcm.size() % bytes_per_sample);
  std::lock_guard lock(mutex_);
  TrackAudio& track = tracks_[static_cast<std::size_t>(which)];
  start_timeline(track, pcm.size(), arrived);
  track.delivered = arrived;
  if (!first_delivery_) first_delivery_ = arrived;
  const std::uint64_t count = pcm.size() / bytes_per_sample;
  if (!paused_ && !ended_) {
    // Both tracks begin on the same window of the host clock.
    const std::uint64_t first = host_sample(track, track.samples);
    const std::uint64_t skip = std::min(count, keep_from_ > first ? keep_from_ - first : 0);
    if (skip < count) {
      if (track.waiting.empty()) track.first_waiting_sample = track.samples + skip;
      track.waiting.insert(track.waiting.end(), pcm.begin() + static_cast<std::ptrdiff_t>(skip * bytes_per_sample),
                           pcm.end());
    }
  }
  track.samples += count;
}

void Recording::add_hole(Track which, std::size_t missing_bytes, Steady::time_point arrived) {
  std::lock_guard lock(mutex_);
  TrackAudio& track = tracks_[static_cast<std::size_t>(which)];
  start_timeline(track, missing_bytes, arrived);
  track.delivered = arrived;
  if (!first_delivery_) first_delivery_ = arrived;
  const std::uint64_t missing = missing_bytes / bytes_per_sample;
  if (!paused_ && !ended_) {
    // What came before the hole keeps its own times.
    send_waiting(which);
    output_.audio_gap(which, host_time(track, track.samples), missing * 1000 / sample_rate);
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
    keep_from_ = next_window(seconds_since_origin(recording_since_));
    aligned_ = false;
    output_.state("recording");
  }
  ticker_ = std::thread([this] { tick_until_ended(); });
}

void Recording::pause() {
  std::lock_guard lock(mutex_);
  if (!paused_) {
    send_waiting();
    // What one track has beyond the other's end would be a window the other
    // does not fill.
    for (auto& track : tracks_) track.waiting.clear();
    paused_ = true;
  }
  output_.state("paused");
}

void Recording::resume() {
  std::lock_guard lock(mutex_);
  if (paused_) {
    paused_ = false;
    recording_since_ = Steady::now();
    keep_from_ = next_window(seconds_since_origin(recording_since_));
    aligned_ = false;
  }
  output_.state("recording");
}

void Recording::heartbeat() {
  std::lock_guard lock(mutex_);
  const auto now = Steady::now();
  const std::uint64_t elapsed = whole_ms(now - origin_);
  std::uint64_t sent = 0;
  for (const auto& track : tracks_) sent = std::max(sent, track.sent_samples);
  const std::uint64_t recorded = std::min(sent * 1000 / sample_rate, max_clock_ms);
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

// Both tracks are sent up to the same point of the host clock, so that the
// last window before a pause or the stop is filled by both; a track that
// lags by more than the page holds back is not waited for.
bool Recording::align_starts() {
  if (aligned_) return true;
  std::uint64_t start = 0;
  for (const auto& track : tracks_) {
    if (track.waiting.empty()) {
      // A track that never starts is not waited for beyond what the page holds back.
      const auto& other = &track == &tracks_[0] ? tracks_[1] : tracks_[0];
      if (other.waiting.size() / bytes_per_sample > max_align_wait) return aligned_ = true;
      return false;
    }
    start = std::max(start, host_sample(track, track.first_waiting_sample));
  }
  start = window_at_or_after(start);
  keep_from_ = std::max(keep_from_, start);  // for samples that come after the ones dropped here
  for (auto& track : tracks_) {
    const std::uint64_t first = host_sample(track, track.first_waiting_sample);
    const std::size_t drop = std::min(track.waiting.size(), static_cast<std::size_t>(start - first) * bytes_per_sample);
    track.waiting.erase(track.waiting.begin(), track.waiting.begin() + static_cast<std::ptrdiff_t>(drop));
    track.first_waiting_sample += drop / bytes_per_sample;
  }
  return aligned_ = true;
}

void Recording::send_waiting() {
  if (!align_starts()) return;
  const auto& system = tracks_[static_cast<std::size_t>(Track::System)];
  const auto& microphone = tracks_[static_cast<std::size_t>(Track::Microphone)];
  const std::uint64_t system_end = host_sample(system, system.samples);
  const std::uint64_t microphone_end = host_sample(microphone, microphone.samples);
  const std::uint64_t common = std::min(system_end, microphone_end);
  const std::uint64_t until = std::max(system_end, microphone_end) - common > max_align_wait ? UINT64_MAX : common;
  send_waiting(Track::System, until);
  send_waiting(Track::Microphone, until);
}

void Recording::send_waiting(Track which, std::uint64_t until_host_sample) {
  TrackAudio& track = tracks_[static_cast<std::size_t>(which)];
  const std::uint64_t first = host_sample(track, track.first_waiting_sample);
  const std::uint64_t due_samples = std::min<std::uint64_t>(track.waiting.size() / bytes_per_sample,
                                                            until_host_sample > first ? until_host_sample - first : 0);
  const std::size_t due = static_cast<std::size_t>(due_samples) * bytes_per_sample;
  std::size_t offset = 0;
  while (due - offset >= bytes_per_sample) {
    const std::size_t size = std::min(max_packet_bytes, due - offset);
    output_.audio(which, host_time(track, track.first_waiting_sample),
                  std::span<const std::uint8_t>(track.waiting).subspan(offset, size), ++track.sequence);
    offset += size;
    track.first_waiting_sample += size / bytes_per_sample;
    track.sent_samples += size / bytes_per_sample;
  }
  track.waiting.erase(track.waiting.begin(), track.waiting.begin() + static_cast<std::ptrdiff_t>(offset));
}

// Packets go out on a fixed beat of the monotonic clock; a beat missed (a
// stalled reader) is not made up in a burst.
void Recording::tick_until_ended() {
  std::unique_lock lock(mutex_);
  auto next = Steady::now() + packet_interval;
  while (!ended_) {
    if (ended_changed_.wait_until(lock, next, [&] { return ended_; })) break;
    if (!paused_) {
      send_waiting();
      check_deliveries(Steady::now());
    }
    next = std::max(next + packet_interval, Steady::now());
  }
}

// Silence counts from the last delivery, or from the start or resume when
// that came later. A server's first audio may take longer than a second to
// come: a track is silent only once the server has delivered anything.
void Recording::check_deliveries(Steady::time_point now) {
  Steady::time_point last = recording_since_;
  for (std::size_t i = 0; i < tracks_.size(); ++i) {
    TrackAudio& track = tracks_[i];
    const Steady::time_point since = std::max(track.delivered, recording_since_);
    last = std::max(last, since);
    if (!first_delivery_) continue;
    const Steady::time_point silent_since = std::max(since, *first_delivery_);
    if (now - silent_since <= track_silence || track.silence_reported == silent_since) continue;
    track.silence_reported = silent_since;
    output_.audio_gap(static_cast<Track>(i), host_time(track, track.samples), whole_ms(now - silent_since));
  }
  if (now - last > server_silence) fail("The sound server delivered no audio for 10 s.");
}

}  // namespace qm::helper
