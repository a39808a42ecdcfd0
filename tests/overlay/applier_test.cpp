// The page state applier: stale reads, resets, the fields it keeps, the
// acknowledgements it hands on and the recording requests it files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "capture/capture_probe.hpp"
#include "overlay/opening.hpp"
#include "overlay/overlay_fixture.hpp"

namespace qm::overlay::testing {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;


// A control that waits on the table without a task behind it.
oneshot::Receiver<Json> waiting_control(Session& s, const std::string& id) {
  // The sender goes into pending_acks under the id, where the applier looks for the control an
  // acknowledgement names. The test keeps the receiving end and can see whether an answer came.
  auto [sender, receiver] = oneshot::channel<Json>();
  s.state().inner.lock()->pending_acks.emplace(id, std::move(sender));
  return std::move(receiver);
}

std::optional<Json> received(Session& s, oneshot::Receiver<Json>& receiver) {
  // The deadline is the present moment, so this looks once and does not wait for a later answer.
  auto got = receiver.recv_until(s.clock(), s.clock().monotonic_now());
  if (!got) return std::nullopt;
  return std::move(got).value();
}

std::vector<std::string> history_ids(Session& s) { return capture::testing::request_history_ids(s.app()); }

// Builds the object form of a recording request with its exact four keys. The defaults give a stop
// by actor_a, so a test names only what it varies.
Json request(const std::string& id, const std::string& type = "stop", const std::string& actor = actor_a) {
  return {{"id", id}, {"type", type}, {"payload", nullptr}, {"actorId", actor}};
}

TEST_F(OverlayTest, AReadStoresThePagesFieldsAndFeedsTheOverlayPage) {
  run([](Session& s) {
    // The overlay page hears nothing before the overlay is first wanted.
    s.apply(page_read(), 4);
    // A read with the plain default snapshot leaves the overlay hidden and sends it no script.
    EXPECT_THAT(s.overlay().operations(), ElementsAre("hide"));
    s.overlay().clear_operations();

    // The layout carries the lifetime of this very window, taken from the state.
    const Json layout = {{"windowLifetime", s.state().window_lifetime}};
    s.apply(page_read({{"snapshot", {{"version", 1}, {"mode", "conflict"}}},
                       {"actorId", actor_a},
                       {"nativeLayout", layout},
                       {"presentation", {{"chatExpanded", true}}}}),
            5);
    {
      // The guard lives in this inner block so that the state is unlocked again before the next
      // read is applied to it.
      auto inner = s.state().inner.lock();
      EXPECT_EQ(inner->applied_revision, 5u);
      // The page did not send a sequence: the applier adds it from the revision of the read, here
      // 5.
      EXPECT_EQ(*inner->snapshot, (Json{{"version", 1}, {"mode", "conflict"}, {"sequence", 5}}));
      EXPECT_EQ(inner->actor_id, actor_a);
      EXPECT_EQ(inner->native_layout, layout);
      EXPECT_EQ(inner->presentation, (Json{{"chatExpanded", true}}));
      // The mode "conflict" is what raised the wish; the read before it did not.
      EXPECT_TRUE(inner->overlay_wanted);
    }
    // The page gets its snapshot and a null set-up, since none is pending, before the window is
    // sized, placed and shown. The x of 777 centres the bar of 366 on a width of 1920: 777 + 366 +
    // 777.
    EXPECT_THAT(s.overlay().operations(),
                ElementsAre("eval window.__quillmarTarnOverlaySnapshot && window.__quillmarTarnOverlaySnapshot("
                            "{\"mode\":\"conflict\",\"sequence\":5,\"version\":1});",
                            "eval window.__quillmarTarnOverlaySetup?.(null);", "set_size 366x72",
                            "set_position 777,58", "show"));

    // Wrong types read as none; a later plain mode keeps the wish.
    s.apply(page_read({{"actorId", 7}, {"nativeLayout", Json::array()}}), 6);
    auto inner = s.state().inner.lock();
    // The number 7 is no account id and an array is no layout. The values of the read before are
    // cleared, not kept.
    EXPECT_FALSE(inner->actor_id || inner->native_layout);
    EXPECT_TRUE(inner->presentation.is_null());
    EXPECT_TRUE(inner->overlay_wanted);
  });
}

TEST_F(OverlayTest, StaleReadsChangeNothing) {
  run([](Session& s) {
    // Revision 3 is applied first. Revision 2 is older and the second 3 is equal, so both are
    // dropped: a read must have a higher revision than the one applied last.
    s.apply(page_read({{"actorId", actor_a}}), 3);
    s.apply(page_read({{"actorId", actor_b}}), 2);
    s.apply(page_read({{"actorId", actor_b}}), 3);
    EXPECT_EQ(s.state().inner.lock()->actor_id, actor_a);

    // A read that was asked for before a reset is dropped after it.
    const std::uint64_t before = s.state().next_revision();
    // The reset draws a revision of its own, later than the one kept in before, and so outranks
    // the read that follows.
    reset_overlay_for_page_change(s.app());
    s.apply(page_read({{"actorId", actor_b}}), before);
    EXPECT_FALSE(s.state().inner.lock()->snapshot);
  });
}

TEST_F(OverlayTest, ReadsWithoutAValidSnapshotOrTrustedPageReset) {
  struct Case {
    const char* what;
    Json read;
    std::string url;
  };
  // The version has to be the integer 1, so even 1.0 is refused. The last row has a valid read and
  // fails on the address of window main alone.
  const std::vector<Case> cases = {
      {"null", nullptr, www_url()},
      {"no snapshot", Json{{"actorId", actor_a}}, www_url()},
      {"version 2", page_read({{"snapshot", {{"version", 2}}}}), www_url()},
      {"version 1.0", page_read({{"snapshot", {{"version", 1.0}}}}), www_url()},
      {"another host", page_read(), "https://untrusted.example/app"},
  };
  for (const auto& c : cases) {
    run([&](Session& s) {
      // A good read comes first, so that there is a snapshot and an account for the reset to
      // clear.
      s.apply(page_read({{"actorId", actor_a}}), s.state().next_revision());
      auto control = waiting_control(s, "native:77");
      Json read = c.read;
      // A request goes along with the bad read, so the empty history below shows that a read which
      // resets files none. The null read has no place to carry one.
      if (read.is_object()) read["captureRequests"] = Json::array({request("req-1")});
      s.main().set_url(c.url);
      s.apply(read, s.state().next_revision());

      // The waiting control is answered by the reset itself and does not have to run into its own
      // timeout.
      auto answer = received(s, control);
      ASSERT_TRUE(answer) << c.what;
      EXPECT_EQ(*answer, (Json{{"id", "native:77"},
                               {"ok", false},
                               {"message", "The Quillmar page changed. Reopen Tarn before trying again."}}));
      auto inner = s.state().inner.lock();
      EXPECT_FALSE(inner->snapshot || inner->actor_id) << c.what;
      // The good read took revision 1, the bad one 2, and the reset drew 3. Storing 2 would let
      // through a read that was asked for just before the reset.
      EXPECT_EQ(inner->applied_revision, 3u) << c.what;  // the reset's own revision
      inner.unlock();
      EXPECT_THAT(history_ids(s), IsEmpty()) << c.what;
      EXPECT_THAT(s.overlay().operations(), Contains("hide"));
    });
  }
}

TEST_F(OverlayTest, AcknowledgementsReachOnlyTheirOwnWaitingControl) {
  run([](Session& s) {
    auto by_last = waiting_control(s, "native:1");
    auto by_list = waiting_control(s, "native:2");
    auto untouched = waiting_control(s, "native:3");
    // The list gets 31 foreign entries and two of this test, 33 in all, which is one too many.
    // Taking one foreign entry away later leaves 32, and the same list is accepted.
    Json list = Json::array();
    for (int i = 0; i < 31; ++i) list.push_back({{"id", "other:" + std::to_string(i)}, {"ok", true}});
    list.push_back({{"id", "native:2"}, {"ok", false}, {"message", "no"}});
    list.push_back({{"id", "native:1"}, {"ok", false}});  // already resolved by lastAck

    // 33 elements: the list is ignored, lastAck still counts.
    s.apply(page_read({{"lastAck", {{"id", "native:1"}, {"ok", true}}}, {"commandAcks", list}}), 1);
    EXPECT_EQ(received(s, by_last), (Json{{"id", "native:1"}, {"ok", true}}));
    // lastAck resolved native:1 only; native:2 and native:3 still wait, although the ignored list
    // named native:2.
    EXPECT_EQ(s.pending_acks(), 2u);

    list.erase(list.begin());
    s.apply(page_read({{"commandAcks", list}}), 2);
    EXPECT_EQ(received(s, by_list), (Json{{"id", "native:2"}, {"ok", false}, {"message", "no"}}));
    // The list also names native:1 again, now with ok false. Its entry has already left the table,
    // so that acknowledgement finds nobody and the count falls by one, for native:2.
    EXPECT_EQ(s.pending_acks(), 1u);
    EXPECT_FALSE(received(s, untouched));
  });
}

TEST_F(OverlayTest, AClosedSurfaceOfAConfirmedControlIsLetGo) {
  struct Case {
    const char* kind;
    Json presentation;
    bool let_go;
  };
  // The flag that belongs to the surface's own kind must be there and be the boolean false. A
  // missing flag, the flag of another surface or the text "false" leaves the control in place.
  const std::vector<Case> cases = {
      {"chat", {{"chatExpanded", false}}, true},
      {"chat", {{"chatExpanded", true}}, false},
      {"chat", Json::object(), false},
      {"call", {{"callExpanded", false}}, true},
      {"call", {{"chatExpanded", false}}, false},
      {"approvals", {{"approvalsOpen", false}}, true},
      {"approvals", {{"approvalsOpen", "false"}}, false},
  };
  for (const auto& c : cases) {
    run([&](Session& s) {
      {
        // Sets up by hand what a confirmed presentation leaves behind: a saved frame of this kind
        // and the id of the control that presented it.
        auto inner = s.state().inner.lock();
        inner->chat_confirmed = true;
        inner->saved_main_frame = SavedMainWindow{c.kind};
        inner->presented_frame_id = "native:9";
      }
      s.apply(page_read({{"presentation", c.presentation}}), 1);
      // Letting go shows as an emptied presented_frame_id.
      EXPECT_EQ(!s.state().inner.lock()->presented_frame_id, c.let_go) << c.kind << " " << c.presentation.dump();
    });
  }
}

TEST_F(OverlayTest, RecordingRequestsAreFiledOncePerIdWithinTheLimits) {
  run([](Session& s) {
    Json seventeen = Json::array();
    for (int i = 0; i < 17; ++i) seventeen.push_back(request("r" + std::to_string(i)));
    s.apply(page_read({{"actorId", actor_a}, {"captureRequests", seventeen}}), 1);
    EXPECT_THAT(history_ids(s), IsEmpty()) << "a list of 17 is ignored whole";

    // Entries are judged one by one, so a bad one does not spoil its neighbours. The object form
    // allows no fifth key, while the array form needs five elements: "short" has four and is
    // dropped. An id of 161 characters and the actor "abc" are refused. For the other account
    // actor_b a stop is filed but a pause is not. The last entry repeats an id.
    Json mixed = Json::array({
        request("ok-1"),
        Json{{"id", "extra"}, {"type", "stop"}, {"payload", nullptr}, {"actorId", actor_a}, {"more", 1}},
        Json::array({"short", "stop", nullptr, actor_a}),
        Json::array({"five", "stop", nullptr, actor_a, nullptr}),
        request(std::string(161, 'x')),
        request("short-actor", "stop", "abc"),
        request("pause-of-b", "pause", actor_b),
        request("stop-of-b", "stop", actor_b),
        request("ok-1"),
    });
    s.apply(page_read({{"actorId", actor_a}, {"captureRequests", mixed}}), 2);
    EXPECT_THAT(history_ids(s), ElementsAre("ok-1", "five", "stop-of-b"));

    // Another read with the same requests files nothing new.
    s.apply(page_read({{"actorId", actor_a}, {"captureRequests", mixed}}), 3);
    // Revision 3 is newer, so the read itself is applied; it is the known ids that keep the
    // requests from being filed twice.
    EXPECT_THAT(history_ids(s), ElementsAre("ok-1", "five", "stop-of-b"));
  });
}

TEST_F(OverlayTest, RecordingRequestsOfAnUntrustedPageAreNotLookedAt) {
  run([](Session& s) {
    // The address changes before the first read, so no earlier trusted read can have left anything
    // behind.
    s.main().set_url("https://untrusted.example/app");
    s.apply(page_read({{"actorId", actor_a}, {"captureRequests", Json::array({request("r1")})}}), 1);
    EXPECT_THAT(history_ids(s), IsEmpty());
    // The page is sent no script at all, so it does not even get an answer to its request.
    for (const auto& op : s.main().operations()) EXPECT_THAT(op, ::testing::Not(HasSubstr("eval")));
  });
}

TEST_F(OverlayTest, APendingSetupIsShownToItsOwnAccountAndCancelledForAnother) {
  run([](Session& s) {
    const std::string project = "16fd2706-8baf-433b-82eb-8c7fada847da";
    const Json projects = Json::array({{{"id", project}, {"name", "Alpha"}}});
    Json open = request("setup-1", "setup.open");
    open["payload"] = {{"personalDefault", true}, {"projects", projects}};
    // What the overlay page should receive: the payload's fields moved up beside the id and the
    // account of the request.
    const Json view = {{"actorId", actor_a}, {"id", "setup-1"}, {"personalDefault", true}, {"projects", projects}};
    const std::string setup_head = "eval window.__quillmarTarnOverlaySetup?.(";
    // Keeps what follows the head of each set-up script, so a shown set-up reads as its JSON and a
    // cleared one as "null);".
    auto setup_scripts = [&] {
      std::vector<std::string> found;
      for (const auto& op : s.overlay().operations()) {
        if (op.rfind(setup_head, 0) == 0) found.push_back(op.substr(setup_head.size()));
      }
      return found;
    };
    // Answers to a recording request go to window main, not to the overlay, and are picked out by
    // the name of the function they call.
    auto answers = [&] {
      std::vector<std::string> found;
      for (const auto& op : s.main().operations()) {
        if (op.find("__quillmarTarnCaptureAck") != std::string::npos) found.push_back(op);
      }
      return found;
    };

    s.apply(page_read({{"actorId", actor_a}, {"captureRequests", Json::array({open})}}), 1);
    EXPECT_THAT(setup_scripts(), ElementsAre(json::write(view).value() + ");"));
    EXPECT_TRUE(s.state().inner.lock()->overlay_wanted) << "a set-up brings the overlay";
    // Runs the queued work first; without it the empty list could just mean that an answer had not
    // been delivered yet.
    s.app().pump();
    EXPECT_THAT(answers(), IsEmpty());

    s.overlay().clear_operations();
    // The same request comes again while actor_b is signed in. It belongs to actor_a, so its
    // set-up must not be shown to the new account.
    s.apply(page_read({{"actorId", actor_b}, {"captureRequests", Json::array({open})}}), 2);
    s.apply(page_read({{"actorId", actor_b}}), 3);
    // Both reads of actor_b clear the set-up on the overlay page, the second one with nothing left
    // to cancel.
    EXPECT_THAT(setup_scripts(), ElementsAre("null);", "null);"));
    s.app().pump();
    // One answer for two reads: the set-up is cancelled and reported once.
    EXPECT_THAT(answers(), ElementsAre(HasSubstr(
                               R"("id":"setup-1","message":"Recording setup cancelled or expired","ok":false)")));
  });
}

}  // namespace
}  // namespace qm::overlay::testing
