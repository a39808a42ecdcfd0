// Native CPU of forwarding two-track audio to the page: a stand-in helper
// process writes real-time paced event lines (a 100 ms packet per track, as
// the helper sends them) into a pipe; this process runs the reader thread,
// the event thread and an event sink that writes each packet's JSON text, as
// the page's sink does before it hands the text to the web engine. The
// baseline, run alternately with it on the same paced bytes, only reads the
// pipe and copies each line. A third run, with a helper that stays silent for
// as long, shows what the event thread's passes cost by themselves. Prints
// this process's CPU per minute of audio for each, the ratio of forwarding to
// the baseline and the share of one core.
//
// usage: bench_capture_cpu [--seconds N] [--rounds R]
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "capture/event_thread.hpp"
#include "capture/helper_reader.hpp"
#include "capture/host.hpp"
#include "capture/recovery.hpp"
#include "common/base64.hpp"
#include "os/os.hpp"

namespace {

using namespace qm;
using namespace qm::capture;
using namespace std::chrono_literals;

const char* const session_uuid = "6ba7b810-9dad-41d1-80b4-00c04fd430c8";
const char* const actor_uuid = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr int packets_per_second = 10;
constexpr std::size_t packet_bytes = 3200;  // 100 ms of 16 kHz mono 16-bit

// The stand-in helper: `seconds` of audio on standard output, paced on the
// monotonic clock, or as long a silence.
int emit(int seconds, bool silent) {
  if (silent) {
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    return 0;
  }
  std::vector<std::uint8_t> pcm(packet_bytes);
  for (std::size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<std::uint8_t>(i * 37);
  const std::string encoded = base64_encode(pcm);
  timespec next{};
  clock_gettime(CLOCK_MONOTONIC, &next);
  const char* const tracks[] = {"system", "microphone"};
  for (int packet = 1; packet <= seconds * packets_per_second; ++packet) {
    std::string lines;
    for (const char* track : tracks) {
      lines += std::string("{\"type\":\"audio\",\"sessionId\":\"") + session_uuid + "\",\"track\":\"" + track +
               "\",\"sequence\":" + std::to_string(packet) +
               ",\"sampleRate\":16000,\"channels\":1,\"encoding\":\"pcm_s16le\",\"hostTimeSeconds\":" +
               std::to_string(packet / 10.0) + ",\"pcm\":\"" + encoded + "\"}\n";
    }
    if (packet % 50 == 0) {
      const std::string ms = std::to_string(packet * 100);
      lines += std::string("{\"type\":\"heartbeat\",\"sessionId\":\"") + session_uuid + "\",\"elapsedMs\":" + ms +
               ",\"recordedMs\":" + ms + "}\n";
    }
    if (std::fwrite(lines.data(), 1, lines.size(), stdout) != lines.size() || std::fflush(stdout) != 0) return 1;
    next.tv_nsec += 100'000'000;
    if (next.tv_nsec >= 1'000'000'000) {
      next.tv_nsec -= 1'000'000'000;
      ++next.tv_sec;
    }
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
  }
  return 0;
}

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

Result<os::StartedProcess> start_emitter(os::Os& os, const std::filesystem::path& self, int seconds,
                                         bool silent = false) {
  os::ProcessLaunch launch;
  launch.program = self;
  launch.arguments = {silent ? "--emit-silence" : "--emit", std::to_string(seconds)};
  launch.input = os::ChildStream::Null;
  launch.error = os::ChildStream::Null;
  return os.start_process(launch);
}

// Reads the pipe to its end, copying each line once. Lines seen, or -1.
long read_and_copy(os::PipeReader& output) {
  std::vector<std::uint8_t> buffer(65'536);
  std::string pending;
  std::string line;
  long lines = 0;
  for (;;) {
    auto read = output.read(buffer, Duration::max());
    if (read.kind == os::PipeRead::Kind::TimedOut) continue;
    if (read.kind != os::PipeRead::Kind::Data) return read.kind == os::PipeRead::Kind::End ? lines : -1;
    pending.append(reinterpret_cast<const char*>(buffer.data()), read.size);
    std::size_t start = 0;
    for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
      line.assign(pending, start, end - start);
      ++lines;
    }
    pending.erase(0, start);
  }
}

struct Forwarded {
  long packets = -1;
  std::string reason;
};

// The reader and event threads on one recording of the emitter's output.
Forwarded forward(std::shared_ptr<os::Os> os, const std::filesystem::path& self, const std::filesystem::path& folder,
                  int seconds, bool silent) {
  auto started = start_emitter(*os, self, seconds, silent);
  if (!started) return {-1, started.error().message};
  auto child = std::make_shared<SharedHelperChild>(std::move(started.value().child));
  auto [sender, receiver] = make_helper_line_channel();

  auto packets = std::make_shared<long>(0);
  auto sink = std::make_shared<const EventSink>([packets](const json::Value& event) -> Result<void> {
    auto text = json::write(event);
    if (!text) return text.error();
    if (*json::get_string(event, "type") == "audio") ++*packets;
    return {};
  });
  // The program's host, without a helper side: the recording is set up here as a start would.
  auto host = make_recording_host(os, nullptr, folder, sink);
  const RecordingBinding binding{session_uuid, FlatScope{actor_uuid, {}, {}, {}}, std::string(64, 'a')};
  {
    auto guard = host->contents().lock();
    LiveRecording& live = guard.value()->live.emplace();
    live.binding = binding;
    live.helper = std::make_unique<HelperProcess>(HelperSession{session_uuid, binding.scope_sha256}, child, nullptr,
                                                  std::move(receiver));
    auto recovery = create_recovery_records(*os, folder, binding);
    if (!recovery) return {-1, recovery.error().message};
    live.recovery = recovery.value();
    live.ledger = new_capture_ledger(binding.scope).value();
    live.start_instant = os->clock().monotonic_now();
    live.state = RecordingState::Recording;
    live.audio_hold = false;
  }
  if (auto reading = run_reader_thread(std::move(started.value().output), std::move(sender), child); !reading) {
    return {-1, reading.error().message};
  }
  run_event_thread(os, host, binding);

  // The page's heartbeats, and the wait for the end (bounded).
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds + 20);
  for (;;) {
    {
      auto guard = host->contents().lock();
      if (!guard) return {-1, "the host's lock is poisoned"};
      LiveRecording& live = *guard.value()->live;
      if (is_terminal(live.state)) {
        const bool whole = live.reason == "Native recording process disconnected";
        return {whole ? *packets : -1, live.reason.value_or("")};
      }
      if (std::chrono::steady_clock::now() > deadline) return {-1, "the recording did not end"};
      live.ledger->heartbeat_mark = ms_since(live.start_instant, os->clock().monotonic_now());
    }
    std::this_thread::sleep_for(200ms);
  }
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 60;
  int rounds = 3;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--emit") return emit(std::atoi(argv[i + 1]), false);
    if (option == "--emit-silence") return emit(std::atoi(argv[i + 1]), true);
    if (option == "--seconds") seconds = std::max(1, std::atoi(argv[i + 1]));
    if (option == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
  }
  auto os = os::make_posix_os();
  auto self = os->executable_path();
  if (!self) return std::fprintf(stderr, "bench_capture_cpu: %s\n", self.error().message.c_str()), 1;
  char pattern[] = "/tmp/qm-bench-capture.XXXXXX";
  if (!mkdtemp(pattern)) return std::perror("bench_capture_cpu: mkdtemp"), 1;
  const std::filesystem::path scratch = pattern;

  const long expected_packets = 2L * packets_per_second * seconds;
  const double per_minute = 60.0 / seconds;
  std::vector<double> baseline, idle, subject;
  int status = 0;
  for (int round = 0; round < rounds && status == 0; ++round) {
    auto started = start_emitter(*os, self.value(), seconds);
    if (!started) return std::fprintf(stderr, "bench_capture_cpu: %s\n", started.error().message.c_str()), 1;
    double before = cpu_seconds();
    const long lines = read_and_copy(*started.value().output);
    baseline.push_back((cpu_seconds() - before) * per_minute);
    (void)started.value().child->end(Duration::zero());

    before = cpu_seconds();
    const Forwarded passes = forward(os, self.value(), scratch / ("idle-" + std::to_string(round)), seconds, true);
    idle.push_back((cpu_seconds() - before) * per_minute);

    before = cpu_seconds();
    const Forwarded forwarded =
        forward(os, self.value(), scratch / ("round-" + std::to_string(round)), seconds, false);
    subject.push_back((cpu_seconds() - before) * per_minute);
    std::printf(
        "round %d: read and copy %.1f ms, idle passes %.1f ms, forwarded %.1f ms per minute of audio (%ld lines, "
        "%ld packets)\n",
        round + 1, baseline.back() * 1000, idle.back() * 1000, subject.back() * 1000, lines, forwarded.packets);
    if (passes.packets != 0) {
      std::fprintf(stderr, "bench_capture_cpu: the silent recording ended early (%s)\n", passes.reason.c_str());
      status = 1;
    }
    if (forwarded.packets != expected_packets) {
      std::fprintf(stderr, "bench_capture_cpu: %ld of %ld packets forwarded (%s)\n", forwarded.packets,
                   expected_packets, forwarded.reason.c_str());
      status = 1;
    }
  }
  std::error_code ignored;
  std::filesystem::remove_all(scratch, ignored);
  if (status != 0) return status;
  const double base = median(baseline);
  const double passes = median(idle);
  const double forwarded = median(subject);
  std::printf(
      "median per minute of two-track audio: read and copy %.1f ms, idle passes %.1f ms, forwarded %.1f ms, "
      "ratio %.1f\n",
      base * 1000, passes * 1000, forwarded * 1000, base > 0 ? forwarded / base : 0.0);
  std::printf("forwarding takes %.3f %% of one core, the idle passes alone %.3f %%\n", forwarded / 60.0 * 100.0,
              passes / 60.0 * 100.0);
  return 0;
}
