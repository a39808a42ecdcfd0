/*
 * Drives the recording host from both ends: the tests make the page's calls and play the helper by
 * feeding its lines, on a clock that moves only when advanced. A control sent to the helper blocks
 * its caller until an event pass has read the helper's answer or the clock reaches the deadline,
 * so such calls run in the background while the test feeds lines, runs a pass or moves the time.
 * Results are read back from the call's answer, the host's state, the events handed to the page
 * and the recovery files. The last test covers the application's exit instead, through the app's
 * shared guard.
 */
#include <filesystem>
#include <fstream>
#include <iterator>

#include "host_fixture.hpp"

namespace qm::capture::testing {
namespace {

// Joins the files in whatever order the directory lists them, so callers can search the text for a
// record but not compare it whole.
std::string recovery_texts(const std::filesystem::path& data_dir) {
  std::string all;
  for (const auto& entry : std::filesystem::directory_iterator(recovery_folder(data_dir))) {
    all += read_text(entry.path());
  }
  return all;
}

TEST_F(HostTest, ARecordingRunsThroughEachControlAndEndsOnce) {
  const RecordingBinding binding = recording();

  // Each control goes with the helper line that confirms it; the call returns once that line has
  // been taken in.
  auto paused = answered(binding, "pause", [&] { return host().pause_recording(binding); },
                         {{"type", "state"}, {"state", "paused"}});
  ASSERT_TRUE(paused.ok()) << paused.error().message;
  EXPECT_EQ(*json::get_string(paused.value(), "state"), "paused");
  // A pause while paused answers at once and sends nothing.
  EXPECT_TRUE(host().pause_recording(binding).ok());
  auto resumed = answered(binding, "resume", [&] { return host().resume_recording(binding); },
                          {{"type", "state"}, {"state", "recording"}});
  ASSERT_TRUE(resumed.ok()) << resumed.error().message;

  // The two times differ on purpose: 900 must turn up again as the recorded time in the final
  // recovery record, where 1200 would show that the elapsed time was written.
  auto beat = answered(binding, "heartbeat", [&] { return host().heartbeat_recording(binding); },
                       {{"type", "heartbeat"}, {"elapsedMs", 1200}, {"recordedMs", 900}});
  ASSERT_TRUE(beat.ok()) << beat.error().message;
  EXPECT_EQ(json::get(beat.value(), "elapsedMs"), 1200);
  // Unlike a repeated pause, a resume while already recording is refused.
  EXPECT_EQ(outcome_of(host().resume_recording(binding)), "Original recording is not paused");

  auto stopped = host().end_recording(binding, EndKind::Stopped, "Stopped by user");
  ASSERT_TRUE(stopped.ok());
  EXPECT_EQ(*json::get_string(stopped.value(), "state"), "stopped");
  EXPECT_EQ(*json::get_string(stopped.value(), "reason"), "Stopped by user");
  // A second end answers the same snapshot and sends no second event.
  auto again = host().end_recording(binding, EndKind::Interrupted, "Original Main interrupted recording");
  EXPECT_EQ(text_of(again.value()), text_of(stopped.value()));

  // Four controls for seven calls: the repeated pause, the refused resume and the second end
  // reached the host but not the helper.
  EXPECT_EQ(side_->controls(), (std::vector<std::string>{"pause", "resume", "heartbeat", "stop"}));
  EXPECT_EQ(event_kinds(), (std::vector<std::string>{"state recording", "state paused", "state recording",
                                                      "state stopped"}));
  EXPECT_EQ(text_of(json::get(events().back(), "snapshot")), text_of(stopped.value()));
  EXPECT_FALSE(run_event_pass(*os_, host(), binding));  // the thread ends with the recording
  const std::string records = recovery_texts(data_dir_);
  EXPECT_NE(records.find("\nstopped\n900\n"), std::string::npos) << records;
}

// Audio the helper sends between the user's Pause and its "paused" report
// never reaches the page.
TEST_F(HostTest, APauseHoldsTheAudioFromTheRequestOn) {
  const RecordingBinding binding = recording();
  const auto audio = [&](std::uint64_t sequence) {
    side_->feed(helper_line(binding.session_id, {{"type", "audio"},
                                                 {"track", "system"},
                                                 {"sampleRate", 16000},
                                                 {"channels", 1},
                                                 {"encoding", "pcm_s16le"},
                                                 {"hostTimeSeconds", 0.5},
                                                 {"pcm", "AAAAAA=="},
                                                 {"sequence", sequence}}));
  };
  // This packet is forwarded before the pause, which shows that the later one is held back because
  // of the pause and not because of its form.
  audio(1);
  ASSERT_TRUE(run_event_pass(*os_, host(), binding));
  // The pause waits for the helper's report, which this thread has yet to feed and pass on; called
  // here directly, it would block the test.
  auto paused = in_background([&] { return host().pause_recording(binding); });
  // Packet 2 must come after the request. Fed before the "pause" control is out, it could rightly
  // reach the page and the test would fail by chance.
  ASSERT_TRUE(eventually([&] { return !side_->controls().empty() && side_->controls().back() == "pause"; }));
  audio(2);
  side_->feed(helper_line(binding.session_id, {{"type", "state"}, {"state", "paused"}}));
  // One pass reads both lines: packet 2 is dropped although "paused" comes after it, and the
  // report then releases the waiting call.
  ASSERT_TRUE(run_event_pass(*os_, host(), binding));
  ASSERT_TRUE(paused.get().ok());
  EXPECT_EQ(event_kinds(), (std::vector<std::string>{"state recording", "audio", "state paused"}));
}

TEST_F(HostTest, AnUnansweredControlInterruptsTheRecordingAtItsDeadline) {
  struct Case {
    const char* name;
    Duration deadline;
    // Takes the fixture and binding as arguments because each case makes its own binding after
    // this table is built.
    std::function<Result<json::Value>(HostTest&, const RecordingBinding&)> operation;
    const char* answer;
  };
  const std::vector<Case> cases = {
      {"pause", 3s, [](HostTest& t, const RecordingBinding& b) { return t.host().pause_recording(b); },
       "Native audio acknowledgement timed out"},
      {"heartbeat", 3s,
       [](HostTest& t, const RecordingBinding& b) { return t.host().heartbeat_recording(b); },
       "Native heartbeat unconfirmed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start_over();
    const RecordingBinding binding = recording();
    auto pending = in_background([&] { return c.operation(*this, binding); });
    // The call must already be waiting when the time moves. Advanced too early, the clock would
    // pass before the deadline was set, and the call would wait for a further 3 s that nobody
    // adds.
    ASSERT_TRUE(eventually([&] { return clock().waiters() > 0; }));
    clock().advance(c.deadline);
    EXPECT_EQ(outcome_of(pending.get()), c.answer);
    // The caller's error doubles as the reason kept with the interrupted recording.
    EXPECT_EQ(state_of(binding), std::string("interrupted: ") + c.answer);
    EXPECT_EQ(side_->controls().back(), "stop");
  }
}

TEST_F(HostTest, AStartThatTheHelperNeverConfirmsEndsAfterTwoMinutes) {
  const RecordingBinding binding = allocate().value();
  auto started = in_background([&] { return host().start_recording(binding, start_scope(binding)); });
  ASSERT_TRUE(eventually([&] { return clock().waiters() > 0; }));
  clock().advance(120s);
  EXPECT_EQ(outcome_of(started.get()), "Native audio acknowledgement timed out");
  // No "state recording" comes first, since the helper did not confirm the start.
  EXPECT_EQ(event_kinds(), std::vector<std::string>{"state interrupted"});
}

TEST_F(HostTest, AnAllocatedRecordingAgesButIsEndedOnlyByThePage) {
  ASSERT_EQ(allocate_outcome(), "ok");
  const RecordingBinding binding = contents()->live->binding;
  // The session id is a version 4 UUID in text form: character 14 is the version digit, and
  // character 19 carries the variant, one of 8, 9, a or b.
  EXPECT_EQ(binding.session_id[14], '4');
  EXPECT_NE(std::string("89ab").find(binding.session_id[19]), std::string::npos);

  EXPECT_TRUE(host().heartbeat_recording(binding).ok());
  clock().advance(61s);
  EXPECT_EQ(outcome_of(host().heartbeat_recording(binding)), "Recording allocation expired");
  EXPECT_EQ(outcome_of(host().start_recording(binding, start_scope(binding))),
            "Original explicit recording start expired");
  // An expired allocation still holds the single recording slot; time alone does not free it.
  EXPECT_EQ(allocate_outcome(), "A native recording already owns audio");
  EXPECT_EQ(state_of(binding), "allocated");
  EXPECT_FALSE(side_->launched());

  // Retiring forgets the recording, so a later heartbeat finds nothing and the slot is free. A
  // recording that was ended instead goes on answering with its last snapshot.
  auto retired = host().retire_native_owner(binding);
  EXPECT_EQ(*json::get_string(retired.value(), "state"), "stopped");
  EXPECT_EQ(*json::get_string(retired.value(), "reason"), "Native owner retired");
  EXPECT_EQ(outcome_of(host().heartbeat_recording(binding)), "Original recording unavailable");
  EXPECT_TRUE(allocate().ok());
}

TEST_F(HostTest, EachScopeCheckIssuesTheNextTicketOnTheHost) {
  auto first = validate_capture_scope(host(), personal_scope(), test_sha, clock().monotonic_now());
  auto second = validate_capture_scope(host(), personal_scope(), test_sha, clock().monotonic_now());
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_EQ(second.value().number, first.value().number + 1);
  {
    // The block lets go of the contents before poison() and the next check reach for them.
    auto contents = this->contents();
    EXPECT_TRUE(contents->ticket_issued);
    EXPECT_EQ(contents->ticket_number, second.value().number);
  }
  // With the contents poisoned, the check must answer with an error and issue no ticket.
  poison(host().contents());
  auto ticket = validate_capture_scope(host(), personal_scope(), test_sha, clock().monotonic_now());
  ASSERT_FALSE(ticket.ok());
  EXPECT_EQ(ticket.error().message, "Recording owner unavailable");
}

TEST_F(HostTest, AllocateRefusesStaleOrReusedTicketsAndMissingHelpers) {
  auto ticket = validate_capture_scope(host(), personal_scope(), test_sha, clock().monotonic_now()).value();
  // One nanosecond past the minute is enough to make the ticket stale.
  clock().advance(60s + 1ns);
  EXPECT_EQ(host().allocate_recording(ticket).error().message, "Local recording Start expired");

  ticket = validate_capture_scope(host(), personal_scope(), test_sha, clock().monotonic_now()).value();
  EXPECT_TRUE(host().allocate_recording(ticket).ok());
  // The first allocation is still live here, yet the answer is about the ticket: a used ticket is
  // refused before the host looks at whether the slot is taken.
  EXPECT_EQ(host().allocate_recording(ticket).error().message, "Original local recording Start required");

  // The slot is still taken as well, so this answer shows that the helper is looked up before the
  // slot is checked.
  side_->resolve_error = "Recording helper missing";
  EXPECT_EQ(allocate_outcome(), "Recording helper missing");
}

TEST_F(HostTest, AFailedLaunchLeavesTheRecordingStartingUntilThePageEndsIt) {
  const RecordingBinding binding = allocate().value();
  side_->launch_error = "Native recording unavailable in this app build";
  EXPECT_EQ(outcome_of(host().start_recording(binding, start_scope(binding))),
            "Native recording unavailable in this app build");
  // The failed launch does not undo the start: the recording stays "starting" and keeps its slot
  // until it is ended explicitly.
  EXPECT_EQ(state_of(binding), "starting");
  EXPECT_EQ(outcome_of(host().heartbeat_recording(binding)), "Native recording unavailable");
  // One millisecond over the 15 s allowed between beats, after which the heartbeat's refusal
  // changes from "unavailable" to "interrupted".
  clock().advance(15001ms);
  EXPECT_EQ(outcome_of(host().heartbeat_recording(binding)),
            "Recording interrupted; explicit review required");
  EXPECT_TRUE(host().end_recording(binding, EndKind::Interrupted, "Original Main interrupted recording").ok());
}

TEST_F(HostTest, AReasonIsCutToItsFirst240Characters) {
  const std::string e_acute = "\xC3\xA9";
  struct Case {
    std::string reason;
    std::string kept;
  };
  // Each of these characters takes two bytes, so 241 of them make 482 bytes and the kept 240 make
  // 480. A cut by bytes would keep only 120.
  std::string long_accented;
  for (int i = 0; i < 241; ++i) long_accented += e_acute;
  const std::vector<Case> cases = {
      {std::string(300, 'r'), std::string(240, 'r')},
      {std::string(240, 'r'), std::string(240, 'r')},
      {long_accented, long_accented.substr(0, 480)},
  };
  for (const Case& c : cases) {
    // Each round can allocate again because the end in the round before freed the slot.
    const RecordingBinding binding = allocate().value();
    auto ended = host().end_recording(binding, EndKind::Interrupted, c.reason);
    EXPECT_EQ(*json::get_string(ended.value(), "reason"), c.kept);
  }
}

TEST_F(HostTest, APassEndsTheRecordingWhenThePageStopsBeating) {
  const RecordingBinding binding = recording();
  // The beat at 10 s moves the limit: the passes below run at 25 s and 25.001 s from the start,
  // and only the second is more than 15 s after that beat.
  clock().advance(10s);
  ASSERT_TRUE(answered(binding, "heartbeat", [&] { return host().heartbeat_recording(binding); },
                       {{"type", "heartbeat"}, {"elapsedMs", 10}, {"recordedMs", 10}})
                  .ok());
  clock().advance(15s);
  EXPECT_TRUE(run_event_pass(*os_, host(), binding));  // 15 s after the last beat: still within the gap
  clock().advance(1ms);
  EXPECT_FALSE(run_event_pass(*os_, host(), binding));
  EXPECT_EQ(state_of(binding), "interrupted: Recording interrupted; explicit review required");
  // The ended recording still answers a heartbeat, so the page can learn that it was interrupted.
  EXPECT_EQ(*json::get_string(host().heartbeat_recording(binding).value(), "state"), "interrupted");
}

TEST_F(HostTest, APassFaultOrARefusedDeliveryEndsTheRecording) {
  struct Case {
    const char* name;
    std::function<void(HostTest&, const RecordingBinding&)> act;
    const char* reason;
    std::vector<std::string> events;
  };
  const std::vector<Case> cases = {
      {"helper gone", [](HostTest& t, const RecordingBinding&) { t.side_->hang_up(); },
       "Native recording process disconnected", {"state recording", "state interrupted"}},
      {"seventh line faulty",
       [](HostTest& t, const RecordingBinding& b) {
         // The six sound lines are read in the same pass as the faulty one, and the expected
         // events hold no "audio_gap": a fault in the batch keeps the lines before it from the
         // page.
         for (int i = 0; i < 6; ++i) t.side_->feed(helper_line(b.session_id, {{"type", "audio_gap"}}));
         t.side_->feed(helper_line(b.session_id, {{"type", "error"}}));
       },
       "Native audio adapter or permission unavailable", {"state recording", "state interrupted"}},
      {"page gone",
       [](HostTest& t, const RecordingBinding& b) {
         // The refused "audio_gap" is still among the expected events, because the list holds what
         // was handed to the page, whether it took it or not.
         t.sink_refuses_ = true;
         t.side_->feed(helper_line(b.session_id, {{"type", "audio_gap"}}));
       },
       "Original event consumer unavailable", {"state recording", "audio_gap", "state interrupted"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start_over();
    const RecordingBinding binding = recording();
    c.act(*this, binding);
    // The fault is in place before this single pass, which must both notice it and end the
    // recording; false tells the event thread to finish.
    EXPECT_FALSE(run_event_pass(*os_, host(), binding));
    EXPECT_EQ(state_of(binding), std::string("interrupted: ") + c.reason);
    EXPECT_EQ(event_kinds(), c.events);
  }
}

class ExitStopTest : public CaptureAppTest {};

TEST_F(ExitStopTest, TheExitEndsTheActiveRecordingOnATaskAndKeepsItsBinding) {
  run([&](HeadlessApp& app, HeadlessWindow&) {
    stop_capture_on_exit(app);  // no active binding: nothing to end
    shared_guard()->active_binding = binding_of(personal_scope());
    stop_capture_on_exit(app);
    // The end runs on a task, so the app's loop has to turn before the call shows up.
    EXPECT_TRUE(until(app, [&] { return !host_->calls().empty(); }));
    // Exactly one call: the exit without a binding added none.
    EXPECT_EQ(host_->calls(), std::vector<std::string>{"interrupted: Desktop app closed"});
    // The exit only reads the binding; clearing it is not part of this step.
    EXPECT_TRUE(shared_guard()->active_binding.has_value());
  });
}

}  // namespace
}  // namespace qm::capture::testing
