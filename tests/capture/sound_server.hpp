// A sound server that each test starts for itself: a null output device
// playing system_tone (the system track records its monitor) and a second one
// playing microphone_tone, whose monitor is the default input (the microphone
// track). The helper finds it through PULSE_SERVER in the test's environment,
// which it inherits.
#pragma once

#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "helper_test_support.hpp"
#include "os/os.hpp"

namespace qm::capture::testing {

// Pitches of the two tracks in Hz. They must stay different, or a recording could not show which
// device it came from.
inline constexpr int system_tone = 1000;
inline constexpr int microphone_tone = 440;

// Returns the first match in PATH order, as a shell would, and falls back to the two usual folders
// if PATH is unset.
inline std::optional<std::filesystem::path> find_on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream folders(path ? path : "/usr/bin:/bin");
  for (std::string folder; std::getline(folders, folder, ':');) {
    const std::filesystem::path candidate = std::filesystem::path(folder) / name;
    // An empty entry, as in "/usr/bin::/bin", would leave a bare name to be looked up in the
    // current folder, so it is skipped.
    if (!folder.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

// Connects instead of looking for the socket file, since a file can exist with nobody listening.
// The connection is closed at once.
inline bool accepts_connections(const std::filesystem::path& socket_path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // One byte fewer than the field holds is copied at most, so the zeroed struct always keeps a
  // terminator.
  socket_path.native().copy(address.sun_path, sizeof address.sun_path - 1);
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

// The strength of one frequency in 16 kHz samples.
inline double goertzel(const std::vector<std::int16_t>& samples, double frequency) {
  // Goertzel's recurrence, a single bin of a Fourier transform. At 4000 Hz k is about 0, and the
  // samples 1, 0, -1, 0 end with s1 = 0 and s2 = -2, a strength of 4.
  const double k = 2 * std::cos(2 * M_PI * frequency / 16000);
  double s1 = 0, s2 = 0;
  for (const std::int16_t sample : samples) {
    const double s0 = sample + k * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  // This is a squared magnitude that grows with loudness and with the number of samples, so
  // compare only results from the same samples or equal lengths.
  return s1 * s1 + s2 * s2 - k * s1 * s2;
}

class SoundServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    using namespace std::chrono_literals;
    const auto pulseaudio = find_on_path("pulseaudio");
    // TearDown runs after a skip too, which is why it checks server_ before ending it.
    if (!pulseaudio) GTEST_SKIP() << "no pulseaudio to record from";
    const std::filesystem::path socket = dir_.path() / "native";
    // With -n and -F the server loads just this script. The sinks come before the lines that name
    // them, and the socket comes last.
    write_text(dir_.path() / "server.pa",
               "load-module module-null-sink sink_name=speakers\n"
               "load-module module-null-sink sink_name=room\n"
               "load-module module-sine sink=speakers frequency=" + std::to_string(system_tone) + "\n"
               "load-module module-sine sink=room frequency=" + std::to_string(microphone_tone) + "\n"
               "set-default-sink speakers\n"
               "set-default-source room.monitor\n"
               "load-module module-native-protocol-unix auth-anonymous=1 socket=" + socket.string() + "\n");
    // Home, runtime, configuration and state folders all point into the temporary folder, which
    // keeps the server apart from the user's own sound set-up.
    const std::string home = dir_.path().string();
    auto started = os_->start_process(
        {*pulseaudio,
         {"-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no", "--disable-shm=yes", "--realtime=no",
          "--high-priority=no", "-F", (dir_.path() / "server.pa").string()},
         {{"HOME", home}, {"XDG_RUNTIME_DIR", home}, {"XDG_CONFIG_HOME", home}, {"XDG_STATE_HOME", home}},
         os::ChildStream::Null,
         os::ChildStream::Null,
         os::ChildStream::Null});
    ASSERT_TRUE(started) << started.error().message;
    // Stored before the wait below, so that TearDown ends the server even if it never accepts a
    // connection.
    server_ = std::move(started.value().child);
    ASSERT_TRUE(eventually([&] { return accepts_connections(socket); })) << "the sound server did not come up";
    // The helper is started with the program's own environment.
    ::setenv("PULSE_SERVER", ("unix:" + socket.string()).c_str(), 1);
  }

  void TearDown() override {
    using namespace std::chrono_literals;
    ::unsetenv("PULSE_SERVER");
    if (server_) (void)server_->end(1s);
  }

  // Starts the helper directly, to watch the process itself.
  os::StartedProcess start_helper() {
    // ASSERT_TRUE cannot be used in a function that returns a value, so a failed start is recorded
    // and an empty process returned.
    auto started = os_->start_process({QM_TEST_HELPER, {}, {}});
    EXPECT_TRUE(started);
    return started ? std::move(started).value() : os::StartedProcess{};
  }

  // Members are destroyed in reverse order, so the folder holding the socket and script outlives
  // the server.
  TempDir dir_;
  std::shared_ptr<os::Os> os_ = os::make_posix_os();
  std::unique_ptr<os::ChildProcess> server_;
};

}  // namespace qm::capture::testing
