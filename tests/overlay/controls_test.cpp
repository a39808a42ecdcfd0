// Native controls: ids, the DesktopCommand, the waits and their answers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "overlay/opening.hpp"
#include "overlay/origin.hpp"
#include "overlay/overlay_fixture.hpp"

namespace qm::overlay::testing {
namespace {

using std::chrono::seconds;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// The exact text a waiting control is answered with when the page changes under it; the
// page-change test at the end of these tests compares against it.
constexpr const char* page_changed = "The Quillmar page changed. Reopen Tarn before trying again.";

// Skips the seven characters of "native:" and reads the rest as a decimal number, so "native:12"
// gives 12. Tests use the result to tell how far apart two ids are.
std::uint64_t number_of(const std::string& id) { return std::stoull(id.substr(std::string("native:").size())); }

// Follows one control from dispatch to answer. The control keeps waiting while the body plays the
// page, so the reply slot is checked between the two reads as well as after them.
TEST_F(OverlayTest, ChatPresentRoundTripAnswersWithThePagesAcknowledgement) {
  run([](Session& s) {
    auto reply = s.chat_present();
    const std::string id = s.dispatched_id();
    ASSERT_EQ(id.rfind("native:", 0), 0u) << id;

    const Json command = s.dispatched()[0];
    // Whole objects are compared, so an extra or a missing key fails too; the two null fields have
    // to be present.
    EXPECT_EQ(command, (Json{{"version", 1}, {"id", id}, {"at", FakeClock::default_unix_time_ms},
                             {"command", "tarn.chat.open"}, {"sessionId", nullptr}, {"controllerEpoch", nullptr}}));
    // The presented frame carries the id of the command itself, which ties the later
    // acknowledgement to this surface.
    EXPECT_EQ(s.state().inner.lock()->presented_frame_id, id);

    // An acknowledgement of another control resolves nothing; this one's does.
    s.apply(page_read({{"lastAck", {{"id", "native:0"}, {"ok", true}}}}), 1);
    EXPECT_FALSE(reply->has_value());
    const Json ack = {{"id", id}, {"ok", true}};
    s.apply(page_read({{"lastAck", ack}}), 2);
    auto answered = s.wait(reply);
    ASSERT_TRUE(answered.ok()) << error_of(answered);
    // The acknowledgement is handed back whole, not reduced to its ok.
    EXPECT_EQ(answered.value(), ack);

    // The confirmed surface brings window `main` forward.
    ASSERT_TRUE(s.until([&] { return s.state().inner.lock()->chat_confirmed; }));
    // Only the tail of the log is compared, so earlier operations on the window do not matter. The
    // order does: the window is restored and shown before it is given focus.
    const auto ops = s.main().operations();
    EXPECT_THAT(std::vector<std::string>(ops.end() - 3, ops.end()), ElementsAre("unminimize", "show", "set_focus"));
    EXPECT_EQ(s.pending_acks(), 0u);
  });
}

TEST_F(OverlayTest, ChatPresentFromALocalPageIsRefusedWithoutAScript) {
  run(
      [](Session& s) {
        auto reply = s.wait(s.chat_present());
        EXPECT_EQ(error_of(reply), "Open Tarn from the original Quillmar app.");
        EXPECT_THAT(s.dispatched(), IsEmpty());
      },
      "quillmar-asset://localhost/index.html");
}

// Puts two checks side by side. is_trusted_main_caller weighs the window label and the full
// address it is given; webview_has_trusted_origin looks at less. For port 8443 the first says no
// and the second yes.
TEST(MainCaller, OnlyWindowMainOnATrustedHostWithoutUserOrOtherPort) {
  struct Case {
    const char* label;
    std::string url;
    bool admitted;
  };
  const std::string www = config::www_host(), apex = config::product_host(), dev = config::dev_host();
  const std::vector<Case> cases = {
      {"main", "https://" + www + "/app", true},
      {"main", "https://" + apex + "/", true},
      {"main", "https://" + dev + "/x", true},
      {"main", "https://" + www + ":443/app", true},
      {"main", "https://" + www + ":8443/app", false},
      {"main", "https://user@" + www + "/app", false},
      {"main", "https://user:pw@" + www + "/app", false},
      {"main", "http://" + www + "/app", false},
      {"main", "https://api." + apex + "/", false},
      {"main", "https://" + www + "./app", false},
      {"main", "quillmar-asset://localhost/index.html", false},
      {"tarn-overlay", "https://" + www + "/app", false},
  };
  auto os = std::make_shared<FakeOs>(std::filesystem::temp_directory_path());
  HeadlessPlatform platform(os);
  fw::AppBuilder builder(platform);
  auto app = builder.build({});
  ASSERT_TRUE(app.ok());
  // The driver runs inside app.run at the end of the test, so none of these cases is checked
  // before that call.
  platform.set_driver([&](HeadlessApp& headless) {
    for (const auto& c : cases) {
      fw::WindowConfig config;
      config.label = c.label;
      // A new window for each case, closed at the end of the pass, because eleven of the twelve
      // cases want the label "main".
      auto window = headless.create_window(config);
      ASSERT_TRUE(window.ok());
      // The address is judged from the argument. The window itself gets it from set_url only after
      // this check, in time for the next one, which takes nothing but the window.
      EXPECT_EQ(is_trusted_main_caller(window.value().get(), c.url), c.admitted) << c.label << " " << c.url;
      auto headless_window = headless.headless_window(c.label);
      headless_window->set_url(c.url);
      // The check before a control looks at scheme and host only.
      const bool host_trusted = c.url.find("https://") == 0 && c.url.find("api.") == std::string::npos &&
                                c.url.find("./") == std::string::npos;
      EXPECT_EQ(webview_has_trusted_origin(*window.value()), host_trusted) << c.url;
      (void)window.value()->close();
    }
  });
  (void)app.value()->run({});
}

TEST(ControlTable, NamesAreExactAndDeadlinesFollowTheControl) {
  struct Case {
    const char* name;
    std::optional<std::string_view> surface;
    seconds deadline;
    RecordingGesture gesture;
  };
  for (const auto& c : std::vector<Case>{
           {"tarn.show", std::nullopt, seconds(15), RecordingGesture::None},
           {"tarn.chat.open", "chat", seconds(15), RecordingGesture::None},
           {"tarn.voice.show", "call", seconds(15), RecordingGesture::None},
           {"tarn.approvals.open", "approvals", seconds(15), RecordingGesture::None},
           {"tarn.recording.setup", std::nullopt, seconds(190), RecordingGesture::None},
           {"tarn.recording.start", std::nullopt, seconds(150), RecordingGesture::Start},
           {"tarn.recording.resume", std::nullopt, seconds(15), RecordingGesture::Resume},
       }) {
    // A lookup gives a pointer to the row, or null for a name it does not have, so the fields may
    // be read only after the null check.
    const ControlRow* row = find_control(c.name);
    ASSERT_NE(row, nullptr) << c.name;
    EXPECT_EQ(row->surface, c.surface) << c.name;
    EXPECT_EQ(row->ack_deadline, c.deadline) << c.name;
    EXPECT_EQ(row->gesture, c.gesture) << c.name;
  }
  using namespace std::string_view_literals;
  // The sv suffix keeps the full length of a literal. The last name is 17 characters with the zero
  // byte and the x; taken as a C string it would end after "tarn.voice.open", so the lookup has to
  // compare whole views.
  for (std::string_view name : {"Tarn.show"sv, "tarn.show "sv, "tarn.chat"sv, ""sv, "tarn.voice.open\0x"sv}) {
    EXPECT_EQ(find_control(name), nullptr) << name;
  }
}

TEST_F(OverlayTest, RefusalsBeforeTheCounterAndTheBusyLimit) {
  run([](Session& s) {
    EXPECT_EQ(error_of(s.wait(s.dispatch("tarn.unknown"))), "Unsupported Tarn control.");

    // 31 controls already wait: one more is taken, the next is busy but
    // still uses up a number.
    std::vector<oneshot::Receiver<Json>> held;
    {
      // The lock lives only in this block. It has to be released before the dispatch below, whose
      // control adds its own entry to the same map.
      auto inner = s.state().inner.lock();
      for (int i = 0; i < 31; ++i) {
        // Both ends of the channel are kept, the sender in the map and the receiver in held, so
        // these entries look like controls that are still waiting. Their "held:" keys cannot
        // collide with "native:" ids.
        auto [sender, receiver] = oneshot::channel<Json>();
        inner->pending_acks.emplace("held:" + std::to_string(i), std::move(sender));
        held.push_back(std::move(receiver));
      }
    }
    auto taken = s.dispatch("tarn.show");
    const std::string first = s.dispatched_id(1);
    ASSERT_TRUE(s.until([&] { return s.pending_acks() == 32; }));
    // With 32 entries waiting the control is refused at once, and the page still has only the one
    // command sent before it.
    EXPECT_EQ(error_of(s.wait(s.dispatch("tarn.voice.mute"))), "Tarn is busy. Wait for the current control.");
    EXPECT_EQ(s.dispatched().size(), 1u);

    held.clear();  // the held controls give up
    {
      auto inner = s.state().inner.lock();
      // Removing by prefix leaves the entry of the control taken above, which still needs its
      // answer.
      std::erase_if(inner->pending_acks, [](const auto& entry) { return entry.first.rfind("held:", 0) == 0; });
    }
    auto next = s.dispatch("tarn.voice.mute");
    // If the first control had number n, the busy one used n + 1 and this one gets n + 2. It is
    // still the second command on the page, because the busy one was not sent.
    EXPECT_EQ(number_of(s.dispatched_id(2)), number_of(first) + 2);
    // One read can answer several controls: each entry of commandAcks goes to the control with its
    // id, here with opposite outcomes.
    s.apply(page_read({{"commandAcks", Json::array({{{"id", first}, {"ok", true}},
                                                    {{"id", s.dispatched_id(2)}, {"ok", false}}})}}),
            1);
    auto taken_reply = s.wait(taken), next_reply = s.wait(next);
    ASSERT_TRUE(taken_reply.ok() && next_reply.ok()) << error_of(taken_reply) << " / " << error_of(next_reply);
    EXPECT_EQ(taken_reply.value()["ok"], true);
    // A refusal by the page is still an answer. The reply itself is ok, and the false sits inside
    // the acknowledgement.
    EXPECT_EQ(next_reply.value()["ok"], false);
  });
}

TEST_F(OverlayTest, ControlsOnAnUntrustedMainPageAreRefused) {
  // The refusal comes from the address of window main, given as the second argument of run; the
  // control's name is a valid one.
  run([](Session& s) { EXPECT_EQ(error_of(s.wait(s.dispatch("tarn.show"))), "Open Quillmar and sign in."); },
      "https://untrusted.example/app");
}

TEST_F(OverlayTest, AnUnacknowledgedControlFailsAtItsDeadline) {
  for (const auto& [name, deadline] : std::vector<std::pair<std::string, seconds>>{
           {"tarn.show", seconds(15)}, {"tarn.recording.setup", seconds(190)}}) {
    // The init-captures turn the structured bindings into ordinary variables of the lambda.
    run([&, name = name, deadline = deadline](Session& s) {
      auto reply = s.dispatch(name);
      (void)s.dispatched_id();
      // The control's task waits for the acknowledgement itself.
      ASSERT_TRUE(s.advance_when_waiting(1, deadline - seconds(1)));
      // Advancing by nothing moves no time; it only waits until the control sleeps on the clock
      // again. The check below thus sees it one second short of its deadline, at 14 of 15 seconds
      // or 189 of 190.
      ASSERT_TRUE(s.advance_when_waiting(1, std::chrono::milliseconds(0)));
      EXPECT_FALSE(reply->has_value()) << name;
      s.clock().advance(seconds(1));
      EXPECT_EQ(error_of(s.wait(reply)), "The control was not confirmed. Reopen Tarn before trying again.") << name;
      // A control that timed out takes its entry with it; a leftover would keep counting towards
      // the limit of 32.
      EXPECT_EQ(s.pending_acks(), 0u);
    });
  }
}

TEST_F(OverlayTest, APresentationThatNeverRunsFailsAfterThreeSeconds) {
  run([](Session& s) {
    auto reply = s.dispatch("tarn.voice.show");
    // The main loop is not run, so the presentation job stays queued until
    // the control's wait has ended.
    ASSERT_TRUE(s.waiters_become(1));
    // Three seconds is far below the 15 that tarn.voice.show has for its acknowledgement, so what
    // ends the wait here is the separate limit on presenting the frame.
    s.clock().advance(seconds(3));
    ASSERT_TRUE(s.waiters_become(0));
    EXPECT_EQ(error_of(s.wait(reply)), "The native Tarn frame was not ready.");
    EXPECT_THAT(s.dispatched(), IsEmpty());
    auto inner = s.state().inner.lock();
    // A failed presentation leaves neither a pending nor a presented id behind, so no later
    // acknowledgement can be matched to this frame.
    EXPECT_FALSE(inner->pending_frame_id || inner->presented_frame_id);
    EXPECT_TRUE(inner->pending_acks.empty());
  });
}

TEST_F(OverlayTest, ASecondSurfaceOvertakesTheFirstBeforeItIsPresented) {
  run([](Session& s) {
    auto first = s.dispatch("tarn.chat.open");
    // The first control must already be waiting when the second is dispatched; otherwise it would
    // be open which of them overtakes the other.
    ASSERT_TRUE(s.waiters_become(1));
    auto second = s.dispatch("tarn.approvals.open");
    ASSERT_TRUE(s.waiters_become(2));
    EXPECT_EQ(error_of(s.wait(first)), "The original native Tarn presentation changed.");
    const std::string id = s.dispatched_id();
    // The first command on the page is the second control's, so the overtaken one was never sent.
    EXPECT_EQ(s.dispatched()[0]["command"], "tarn.approvals.open");
    EXPECT_EQ(s.state().inner.lock()->presented_frame_id, id);
    // The ok is the text "true", not the boolean. It is passed on to the caller unchanged but does
    // not count as a confirmation.
    s.apply(page_read({{"lastAck", {{"id", id}, {"ok", "true"}}}}), 1);
    // Returned, but not ok: the surface is let go.
    auto answered = s.wait(second);
    ASSERT_TRUE(answered.ok()) << error_of(answered);
    EXPECT_EQ(answered.value()["ok"], "true");
    ASSERT_TRUE(s.until([&] { return !s.state().inner.lock()->presented_frame_id; }));
    EXPECT_FALSE(s.state().inner.lock()->chat_confirmed);
  });
}

TEST_F(OverlayTest, APageChangeAnswersEveryWaitingControl) {
  run([](Session& s) {
    // Two plain controls and one with a surface, so the reset has both kinds to answer.
    std::vector<Session::Slot> replies = {s.dispatch("tarn.show"), s.dispatch("tarn.voice.open"), s.chat_present()};
    (void)s.dispatched_id(3);
    std::vector<std::string> ids;
    for (const auto& command : s.dispatched()) ids.push_back(command["id"]);
    // Puts a snapshot in place first, so that finding none after the reset proves it was cleared.
    s.state().inner.lock()->snapshot = Json{{"version", 1}};

    reset_overlay_for_page_change(s.app());
    for (std::size_t i = 0; i < replies.size(); ++i) {
      auto reply = s.wait(replies[i]);
      ASSERT_TRUE(reply.ok()) << error_of(reply);
      // The id is whichever control this reply belongs to.
      EXPECT_EQ(reply.value().size(), 3u);
      EXPECT_EQ(reply.value()["ok"], false);
      EXPECT_EQ(reply.value()["message"], page_changed);
      // The replies are matched against the set of sent ids, not by position, since the three
      // controls may reach the page in another order than they were dispatched.
      EXPECT_THAT(ids, ::testing::Contains(reply.value()["id"]));
    }
    auto inner = s.state().inner.lock();
    EXPECT_TRUE(inner->pending_acks.empty());
    EXPECT_FALSE(inner->snapshot || inner->presented_frame_id);
    EXPECT_EQ(inner->applied_revision, 1u);
  });
}

}  // namespace
}  // namespace qm::overlay::testing
