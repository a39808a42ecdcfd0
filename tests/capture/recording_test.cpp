// The live recording as the page sees it, and the guard every host operation uses.
#include <gtest/gtest.h>

#include "capture/recording.hpp"
#include "capture_fixture.hpp"

namespace qm::capture::testing {
namespace {

TEST(RecordingSnapshot, AllKeysInOrderWithNullsForWhatIsAbsent) {
  LiveRecording live;
  live.binding = binding_of(project_scope("42"));
  live.state = RecordingState::Paused;
  // The two times differ on purpose, so a snapshot that mixed them up would not match.
  live.elapsed_ms = 5000;
  live.recorded_ms = 4200;
  // The comparison is on the written text, so it fixes the key order, the nested scope and the
  // null reason as well as the values.
  EXPECT_EQ(text_of(recording_snapshot(live)),
            std::string(R"({"elapsedMs":5000,"mode":"meeting_recording","reason":null,"recordedMs":4200,)") +
                R"("scope":{"actorId":")" + actor_uuid + R"(","organizationId":"42","projectId":")" + project_uuid +
                R"(","resourceId":"project:)" + project_uuid + R"("},"scopeSha256":")" + test_sha +
                R"(","sessionId":")" + session_uuid + R"(","state":"paused","version":1})");
  live.binding = binding_of(personal_scope());
  live.reason = "Stopped by user";
  const json::Value personal = recording_snapshot(live);
  // A personal scope keeps its three absent fields as explicit nulls; the keys are not dropped.
  EXPECT_EQ(text_of(personal["scope"]), std::string(R"({"actorId":")") + actor_uuid +
                                            R"(","organizationId":null,"projectId":null,"resourceId":null})");
  EXPECT_EQ(personal["reason"], "Stopped by user");
}

TEST(RequireSameRecording, NamesWhatDiffers) {
  HostContents host;
  const RecordingBinding binding = binding_of(personal_scope());
  auto missing = require_same_recording(host, binding);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message, "Original recording unavailable");

  host.live.emplace();
  host.live->binding = binding;
  auto same = require_same_recording(host, binding);
  ASSERT_TRUE(same.ok());
  // The result points into host.live itself and is no copy, so it must not be used after live is
  // reset or replaced.
  EXPECT_EQ(same.value(), &*host.live);

  RecordingBinding other_scope = binding;
  // An empty project id is not the same as an absent one, so this counts as another scope.
  other_scope.scope.project_id = "";
  RecordingBinding other_hash = binding;
  other_hash.scope_sha256 = std::string(64, 'b');
  // The three variants differ from the live binding in separate places but give the same message,
  // which does not tell the caller which part changed.
  for (const RecordingBinding& other : {binding_of(personal_scope(), other_uuid), other_scope, other_hash}) {
    auto changed = require_same_recording(host, other);
    ASSERT_FALSE(changed.ok());
    EXPECT_EQ(changed.error().message, "Original recording binding changed");
  }
}

}  // namespace
}  // namespace qm::capture::testing
