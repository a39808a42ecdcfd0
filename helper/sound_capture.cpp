/*
 * Records two tracks through PulseAudio's threaded main loop and passes the audio to a Recording.
 * open() works on the caller's thread: it connects the context, then both streams, and blocks in
 * wait() after each step while the library's callbacks report through notify() or
 * report_failure(). Once `ready` is set, a failure ends the recording instead of becoming open()'s
 * error. Callbacks take `mutex` while the library's lock is held, so no code here may take the
 * library's lock while holding `mutex`.
 */
#include "sound_capture.hpp"

#include <array>
#include <condition_variable>
#include <mutex>
#include <string>

#include <pulse/pulseaudio.h>

namespace qm::helper {
namespace {

constexpr pa_sample_spec sample_format{PA_SAMPLE_S16LE, 16000, 1};
// The server hands over audio in pieces of about 100 ms.
constexpr std::uint32_t fragment_bytes = 3200;

struct TrackSource {
  Track track;
  const char* stream_name;
  const char* device;  // null: the default input device
};
// The order matters: on_readable() takes the stream at index 0 for the system track.
constexpr std::array<TrackSource, 2> track_sources{{
    {Track::System, "system", "@DEFAULT_MONITOR@"},
    {Track::Microphone, "microphone", nullptr},
}};

}  // namespace

// Everything of the connection; the callbacks run on the library's own thread
// with its lock held.
struct SoundCapture::Server {
  // Not owned; it must outlive this object, since the callbacks use it until the loop has stopped.
  Recording* recording = nullptr;
  pa_threaded_mainloop* loop = nullptr;
  pa_context* context = nullptr;
  std::array<pa_stream*, 2> streams{};
  bool loop_running = false;

  // What open() waits for.
  std::mutex mutex;  // leaf lock
  std::condition_variable changed;
  bool ready = false;  // open() has finished: a failure from now on ends the recording
  std::string failure;
  std::uint64_t changes = 0;

  // Also cleans up a half-built server, as open() can return after any step. Callbacks are cleared
  // before disconnecting, so that the termination caused here is not reported as a failure. The
  // lock is released before the stop, which waits for the loop's thread, and that thread needs the
  // lock to finish.
  ~Server() {
    if (loop_running) pa_threaded_mainloop_lock(loop);
    for (pa_stream*& stream : streams) {
      if (stream == nullptr) continue;
      pa_stream_set_state_callback(stream, nullptr, nullptr);
      pa_stream_set_read_callback(stream, nullptr, nullptr);
      pa_stream_disconnect(stream);
      pa_stream_unref(stream);
      stream = nullptr;
    }
    if (context != nullptr) {
      pa_context_set_state_callback(context, nullptr, nullptr);
      pa_context_disconnect(context);
      pa_context_unref(context);
    }
    if (loop_running) {
      pa_threaded_mainloop_unlock(loop);
      pa_threaded_mainloop_stop(loop);
    }
    if (loop != nullptr) pa_threaded_mainloop_free(loop);
  }

  // Until `ready` is set, the first failure is kept for wait() and later ones do not replace it.
  // After that the process ends, with `mutex` already released.
  void report_failure(std::string text) {
    {
      std::lock_guard lock(mutex);
      if (!ready) {
        if (failure.empty()) failure = std::move(text);
        changed.notify_all();
        return;
      }
    }
    recording->fail(text);
  }

  void notify() {
    std::lock_guard lock(mutex);
    ++changes;
    changed.notify_all();
  }

  static void on_context_state(pa_context* context, void* data) {
    auto* self = static_cast<Server*>(data);
    const pa_context_state_t state = pa_context_get_state(context);
    if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) {
      self->report_failure(std::string("Sound server unavailable: ") + pa_strerror(pa_context_errno(context)));
    } else {
      self->notify();
    }
  }

  static void on_stream_state(pa_stream* stream, void* data) {
    auto* self = static_cast<Server*>(data);
    const pa_stream_state_t state = pa_stream_get_state(stream);
    if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) {
      const int error = pa_context_errno(pa_stream_get_context(stream));
      self->report_failure(std::string("Audio device unavailable: ") + pa_strerror(error));
    } else {
      self->notify();
    }
  }

  static void on_readable(pa_stream* stream, std::size_t, void* data) {
    auto* self = static_cast<Server*>(data);
    const Track track = stream == self->streams[0] ? Track::System : Track::Microphone;
    for (;;) {
      const void* bytes = nullptr;
      std::size_t size = 0;
      // One call may find several pieces queued, so the loop runs until the size is 0. A null
      // pointer with a size above 0 is a hole, which must be dropped like audio or the next peek
      // would return it again.
      if (pa_stream_peek(stream, &bytes, &size) != 0 || size == 0) return;
      const auto arrived = Recording::Steady::now();
      if (bytes == nullptr) {
        self->recording->add_hole(track, size, arrived);
      } else {
        self->recording->add_audio(track, {static_cast<const std::uint8_t*>(bytes), size}, arrived);
      }
      pa_stream_drop(stream);
    }
  }

  bool context_ready() { return pa_context_get_state(context) == PA_CONTEXT_READY; }
  bool streams_ready() {
    for (pa_stream* stream : streams) {
      if (pa_stream_get_state(stream) != PA_STREAM_READY) return false;
    }
    return true;
  }

  // Waits until `done` or a failure. `done` reads the library's state under
  // its lock, which the callbacks hold while they take `mutex`: so it is
  // asked with `mutex` released, and a change counter tells of any callback
  // that came in between.
  template <class Done>
  Result<void> wait(Recording::Steady::time_point deadline, Done done) {
    std::unique_lock lock(mutex);
    for (;;) {
      if (!failure.empty()) return make_error(failure);
      // Read before `mutex` is released. If it is 4 here and a callback makes it 5 while `done`
      // runs, the wait below returns at once and `done` is asked again.
      const std::uint64_t seen = changes;
      lock.unlock();
      pa_threaded_mainloop_lock(loop);
      const bool finished = done();
      pa_threaded_mainloop_unlock(loop);
      lock.lock();
      if (finished) return {};
      if (!changed.wait_until(lock, deadline, [&] { return changes != seen || !failure.empty(); })) {
        return make_error("The sound server did not answer in time.");
      }
    }
  }
};

SoundCapture::SoundCapture(std::unique_ptr<Server> server) : server_(std::move(server)) {}

// Defined here because destroying the unique_ptr needs the complete Server type, which the header
// only declares.
SoundCapture::~SoundCapture() = default;

Result<std::unique_ptr<SoundCapture>> SoundCapture::open(Recording& recording, std::chrono::milliseconds bound) {
  // Both waits share this deadline: if the context takes 4 of 10 seconds, the streams have 6 left.
  const auto deadline = Recording::Steady::now() + bound;
  auto server = std::make_unique<Server>();
  server->recording = &recording;
  server->loop = pa_threaded_mainloop_new();
  if (server->loop == nullptr) return make_error("Sound server unavailable: out of memory.");
  server->context = pa_context_new(pa_threaded_mainloop_get_api(server->loop), "Quillmar meeting capture");
  if (server->context == nullptr) return make_error("Sound server unavailable: out of memory.");
  pa_context_set_state_callback(server->context, &Server::on_context_state, server.get());
  if (pa_threaded_mainloop_start(server->loop) != 0) return make_error("Sound server unavailable: no thread.");
  server->loop_running = true;

  pa_threaded_mainloop_lock(server->loop);
  const int connected = pa_context_connect(server->context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr);
  pa_threaded_mainloop_unlock(server->loop);
  if (connected < 0) return make_error(std::string("Sound server unavailable: ") + pa_strerror(connected));
  if (auto up = server->wait(deadline, [&] { return server->context_ready(); }); !up) return up.error();

  pa_threaded_mainloop_lock(server->loop);
  pa_buffer_attr buffering{};
  buffering.maxlength = static_cast<std::uint32_t>(-1);
  // 16,000 samples a second of 2 bytes each make 3,200 bytes per 100 ms.
  buffering.fragsize = fragment_bytes;
  buffering.tlength = buffering.prebuf = buffering.minreq = static_cast<std::uint32_t>(-1);
  std::string opening_error;
  for (std::size_t i = 0; i < track_sources.size() && opening_error.empty(); ++i) {
    pa_stream* stream = pa_stream_new(server->context, track_sources[i].stream_name, &sample_format, nullptr);
    if (stream == nullptr) {
      opening_error = std::string("Audio device unavailable: ") + pa_strerror(pa_context_errno(server->context));
      break;
    }
    // Stored before connecting, so that the destructor releases it on any later error and
    // on_readable() can tell the tracks apart.
    server->streams[i] = stream;
    pa_stream_set_state_callback(stream, &Server::on_stream_state, server.get());
    pa_stream_set_read_callback(stream, &Server::on_readable, server.get());
    if (pa_stream_connect_record(stream, track_sources[i].device, &buffering, PA_STREAM_ADJUST_LATENCY) != 0) {
      opening_error = std::string("Audio device unavailable: ") + pa_strerror(pa_context_errno(server->context));
    }
  }
  pa_threaded_mainloop_unlock(server->loop);
  // Returned only after the unlock, because the destructor has to stop the loop with the lock
  // free.
  if (!opening_error.empty()) return make_error(opening_error);
  if (auto up = server->wait(deadline, [&] { return server->streams_ready(); }); !up) return up.error();

  {
    // Audio may already have reached the recording by now. It is dropped until begin(), but it has
    // set the track's timeline.
    std::lock_guard lock(server->mutex);
    server->ready = true;
  }
  // The move hands over the pointer only; the Server keeps its address, which the callbacks hold.
  return std::make_unique<SoundCapture>(std::move(server));
}

}  // namespace qm::helper
