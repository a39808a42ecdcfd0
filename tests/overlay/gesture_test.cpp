// Recording controls: the page's account and the active recording decide
// whether the user's gesture is written for meeting capture.
#include <gtest/gtest.h>

#include "capture/capture_probe.hpp"
#include "overlay/overlay_fixture.hpp"

namespace qm::overlay::testing {
namespace {


capture::testing::ActiveRecording binding_of(const std::string& actor, const std::string& session) {
  return {actor, session};
}

// Each case sets the page's account and the active recording, dispatches one control and checks
// either the refusal's text or the gesture that was written. A refused control must leave neither
// a dispatch nor a gesture behind.
TEST_F(OverlayTest, RecordingControlsNeedTheirAccountAndRecording) {
  struct Case {
    const char* what;
    std::string command;
    std::optional<std::string> page_actor;
    std::optional<std::string> session;
    std::optional<capture::testing::ActiveRecording> active;
    const char* failure;  // null: the gesture is written and the control dispatched
  };
  // Start needs an account and no recording. Resume also needs a session, and the active recording
  // has to match both the session and the account.
  const std::vector<Case> cases = {
      {"start signed out", "tarn.recording.start", std::nullopt, std::nullopt, std::nullopt,
       "Sign in to record a meeting."},
      {"start", "tarn.recording.start", actor_a, std::nullopt, std::nullopt, nullptr},
      {"start with a short actor", "tarn.recording.start", "short", std::nullopt, std::nullopt,
       "Original local recording gesture required"},
      {"resume without session", "tarn.recording.resume", actor_a, std::nullopt, binding_of(actor_a, "s1"),
       "Original recording required"},
      {"resume with nothing recording", "tarn.recording.resume", actor_a, "s1", std::nullopt,
       "Original native recording unavailable"},
      {"resume of another session", "tarn.recording.resume", actor_a, "s2", binding_of(actor_a, "s1"),
       "Original native recording binding changed"},
      {"resume of another account", "tarn.recording.resume", actor_a, "s1", binding_of(actor_b, "s1"),
       "Original native recording binding changed"},
      {"resume", "tarn.recording.resume", actor_a, "s1", binding_of(actor_a, "s1"), nullptr},
  };
  for (const auto& c : cases) {
    run([&](Session& s) {
      s.state().inner.lock()->actor_id = c.page_actor;
      capture::testing::set_active_recording(s.app(), c.active);

      // Empty until the outcome arrives. The task and the posted callback share ownership, so the
      // slot outlives this lambda if they finish later.
      auto slot = std::make_shared<std::optional<Result<Json>>>();
      auto weak = s.app().weak_handle();
      ControlInput input{c.command, c.session, std::nullopt};
      s.app().runtime().spawn([weak, slot, input] {
        // The task holds the app weakly and does nothing once the app is gone.
        if (auto handle = weak.lock()) {
          auto outcome = dispatch_native_control(*handle, input);
          // The slot is written from the main loop and not from the runtime's task.
          handle->post_to_main([slot, outcome = std::move(outcome)]() mutable { *slot = std::move(outcome); });
        }
      });

      if (c.failure) {
        EXPECT_EQ(error_of(s.wait(slot)), c.failure) << c.what;
        EXPECT_TRUE(s.dispatched().empty()) << c.what;
        EXPECT_FALSE(capture::testing::recorded_gesture(s.app())) << c.what;
        // Leaves this case's lambda only; the loop goes on with the next case.
        return;
      }
      const std::string id = s.dispatched_id();
      auto gesture = capture::testing::recorded_gesture(s.app());
      ASSERT_TRUE(gesture) << c.what;
      EXPECT_EQ(gesture->intent_id, id);
      EXPECT_EQ(gesture->actor_id, actor_a);
      EXPECT_EQ(gesture->action, c.command == "tarn.recording.start" ? "start" : "resume");
      // Of the accepted cases, start has no active recording and is unbound, while resume is
      // bound.
      EXPECT_EQ(gesture->bound, c.active.has_value()) << c.what;
      EXPECT_EQ(gesture->taken_at, s.clock().monotonic_now());
    });
  }
}

}  // namespace
}  // namespace qm::overlay::testing
