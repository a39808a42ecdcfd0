// Capture from the sound server (PulseAudio's protocol, which PipeWire
// desktops serve as well): the monitor of the default output device as the
// system track and the default input device as the microphone, both delivered
// by the server as 16 kHz mono signed 16-bit little-endian samples.
#pragma once

#include <chrono>
#include <memory>

#include "common/result.hpp"
#include "recording.hpp"

namespace qm::helper {

class SoundCapture {
 public:
  // Connects (never starting a server of its own) and opens both streams
  // within `bound`; audio then flows into `recording` until destruction.
  // The error says why the sound server or a device is unavailable.
  static Result<std::unique_ptr<SoundCapture>> open(Recording& recording, std::chrono::milliseconds bound);
  ~SoundCapture();
  SoundCapture(const SoundCapture&) = delete;
  SoundCapture& operator=(const SoundCapture&) = delete;

  struct Server;
  explicit SoundCapture(std::unique_ptr<Server> server);

 private:
  std::unique_ptr<Server> server_;
};

}  // namespace qm::helper
