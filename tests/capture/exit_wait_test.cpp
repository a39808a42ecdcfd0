// The exit's wait for a recording that the exit-time stop is ending: done
// once the recording has ended, or at its bound when it never does.
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "capture/host.hpp"
#include "capture_fixture.hpp"

namespace qm::capture::testing {
namespace {

using namespace std::chrono_literals;

// The program's host, whose recording the test moves from state to state.
class ExitWait : public CaptureAppTest {
 protected:
  void set_state(const std::string& state) {
    auto guard = recording_host_->contents().lock().value();
    if (!guard->live) guard->live.emplace();
    guard->live->state = recording_state_from_wire(state).value();
    recording_host_->changed().notify_all();
  }

  std::shared_ptr<RecordingHost> recording_host_ = make_recording_host(os_, nullptr, dir_, nullptr);
};

TEST_F(ExitWait, EndsWhenTheRecordingHasEndedOrAtItsBound) {
  run([&](HeadlessApp& app, HeadlessWindow&) {
    state_->host = recording_host_;
    set_state("recording");
    std::atomic<bool> ended{false};
    finish_capture_on_exit(app, [&] { ended = true; }, 5s);
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(ended);
    set_state("interrupted");
    EXPECT_TRUE(until(app, [&] { return ended.load(); }));

    // A helper that never lets the recording end: the bound, on the OS clock.
    set_state("paused");
    std::atomic<bool> bounded{false};
    finish_capture_on_exit(app, [&] { bounded = true; }, 5s);
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(bounded);
    EXPECT_TRUE(until(app, [&] {
      os_->fake_clock().advance(1s);
      return bounded.load();
    }));

    // Nothing to wait for: done before the call returns.
    for (const char* state : {"allocated", "stopped"}) {
      set_state(state);
      bool at_once = false;
      finish_capture_on_exit(app, [&] { at_once = true; }, 5s);
      EXPECT_TRUE(at_once) << state;
    }
  });
}

}  // namespace
}  // namespace qm::capture::testing
