// One recording: the audio of both tracks collected from the sound server's
// thread, sent as packets on a steady beat, and the pause, resume and
// heartbeat answers. Both tracks' times are seconds on one monotonic clock.
// The recorded time is the audio sent; a track silent for over a second is
// reported as a gap, and a sound server silent for 10 s ends the recording.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "event_output.hpp"

namespace qm::helper {

class Recording {
 public:
  using Steady = std::chrono::steady_clock;

  // `origin` is time zero of hostTimeSeconds and of the elapsed clock.
  Recording(EventOutput& output, Steady::time_point origin);
  ~Recording();
  Recording(const Recording&) = delete;
  Recording& operator=(const Recording&) = delete;

  // From the sound server's thread.
  void add_audio(Track track, std::span<const std::uint8_t> pcm, Steady::time_point arrived);
  void add_hole(Track track, std::size_t missing_bytes, Steady::time_point arrived);
  // The sound server failed mid-recording: says so and ends the process.
  [[noreturn]] void fail(std::string_view message);

  // Reports "recording" and starts sending packets.
  void begin();
  // Sends what both tracks have, reports "paused" and drops every sample from then on.
  void pause();
  // Reports "recording"; samples are kept again.
  void resume();
  void heartbeat();
  // Stops sending; what is waiting is dropped.
  void end();

 private:
  struct TrackAudio {
    std::vector<std::uint8_t> waiting;
    std::uint64_t first_waiting_sample = 0;  // the index of waiting[0] on the track's timeline
    std::uint64_t samples = 0;               // samples that came (or went missing) so far
    std::optional<double> zero_seconds;      // host time of sample 0
    std::uint64_t sequence = 0;
    std::uint64_t sent_samples = 0;
    Steady::time_point delivered{};         // the server's last delivery, audio or hole
    Steady::time_point silence_reported{};  // the start of the silence last reported
  };

  double seconds_since_origin(Steady::time_point when) const;
  double host_time(const TrackAudio& track, std::uint64_t sample) const;
  // A sample's index on the host clock (16,000 a second from the origin).
  std::uint64_t host_sample(const TrackAudio& track, std::uint64_t sample) const;
  void start_timeline(TrackAudio& track, std::size_t bytes, Steady::time_point arrived);
  // Sends the waiting audio of both tracks up to the point both have reached;
  // with the lock held.
  void send_waiting();
  void send_waiting(Track track, std::uint64_t until_host_sample = UINT64_MAX);
  // Drops what one track has before the window where both have audio; false
  // while a track has none yet.
  bool align_starts();
  // Reports tracks that went silent and ends a recording whose server went
  // silent; with the lock held, while recording.
  void check_deliveries(Steady::time_point now);
  void tick_until_ended();

  EventOutput& output_;
  const Steady::time_point origin_;
  std::mutex mutex_;  // taken before the output's lock
  std::condition_variable ended_changed_;
  std::array<TrackAudio, 2> tracks_;
  bool paused_ = true;  // samples before begin() are dropped like paused ones
  bool ended_ = false;
  Steady::time_point recording_since_;
  std::optional<Steady::time_point> first_delivery_;  // of either track, ever
  std::uint64_t keep_from_ = 0;  // host sample from which audio is kept, on the 100 ms grid
  bool aligned_ = false;         // both tracks' first packets since begin() or resume() start together
  std::thread ticker_;
};

}  // namespace qm::helper
