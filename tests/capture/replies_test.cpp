// Answers and events to the main page: what reaches the page, when nothing
// does, and how long an event's sender waits.
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "capture/replies.hpp"
#include "capture_fixture.hpp"

namespace qm::capture::testing {
namespace {

using namespace std::chrono_literals;

// Rebuilds the whole script an answer is sent as, closing bracket and semicolon included, so a
// comparison with it fails on any extra or missing character.
std::string ack_script(const json::Value& ack) { return std::string(capture_ack_prefix) + text_of(ack) + ");"; }

// The value is given as b then a and must come out as a then b, because the page's text is
// compared literally.
TEST(CaptureAck, KeysInOrderAndTheMessageCutByCharacters) {
  const Request request = make_request("pause", nullptr, "r-9");
  EXPECT_EQ(text_of(capture_ack(request, json::Value{{"b", 1}, {"a", 2}})),
            std::string(R"({"actorId":")") + actor_uuid + R"(","id":"r-9","ok":true,"value":{"a":2,"b":1}})");

  std::string long_text;
  // 400 characters make 800 bytes. The cut keeps 300 characters, which is the 600 bytes expected
  // below, so a limit counted in bytes would give another length.
  for (int i = 0; i < 400; ++i) long_text += "\xC3\xA9";  // é, two bytes
  const json::Value ack = capture_ack(request, make_error(long_text));
  EXPECT_EQ(ack["message"].get<std::string>(), long_text.substr(0, 600));
  EXPECT_FALSE(ack.contains("value"));
  EXPECT_EQ(ack["ok"], false);
}

TEST(CaptureEvent, OnlyABooleanTrueOrItsOneExtraEncodingCounts) {
  struct Case {
    Result<std::string> result;
    bool taken;
  };
  // One level of quoting is undone and no more: "true" inside a JSON string counts, but the same
  // string encoded again yields a string, not a boolean, and is refused. Numbers, null, arrays,
  // unreadable text and a failed evaluation all count as not taken.
  const Case cases[] = {
      {std::string("true"), true},        {std::string(R"("true")"), true},
      {std::string("false"), false},      {std::string(R"("\"true\"")"), false},
      {std::string("1"), false},          {std::string("null"), false},
      {std::string("[true]"), false},     {std::string("not json"), false},
      {std::string(R"("not json")"), false}, {make_error("script threw"), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(capture_event_taken(c.result), c.taken) << (c.result ? c.result.value() : c.result.error().message);
  }
}

class RepliesTest : public CaptureAppTest {};

TEST_F(RepliesTest, TrustedOriginIsExactlyTheProductHostsOverHttps) {
  const std::string apex = config::product_host();
  struct Case {
    std::string url;
    bool trusted;
  };
  // The scheme must be https and the host must match in full. A port or a user name in front of
  // the host makes no difference, while an unlisted subdomain, or the product host used as the
  // start of a longer name, is refused.
  const Case cases[] = {
      {"https://" + apex + "/", true},
      {"https://www." + apex + "/app?x=1", true},
      {"https://dev." + apex + "/", true},
      {"https://www." + apex + ":8443/", true},
      {"https://user@www." + apex + "/", true},
      {"http://www." + apex + "/", false},
      {"https://evil." + apex + "/", false},
      {"https://www." + apex + ".example.com/", false},
      {"wss://www." + apex + "/", false},
      {"https://example.com/", false},
      {"about:blank", false},
      {"", false},
  };
  for (const auto& c : cases) {
    run([&](HeadlessApp& app, HeadlessWindow&) { EXPECT_EQ(is_trusted_page_origin(app), c.trusted) << c.url; },
        c.url);
  }
}

TEST_F(RepliesTest, AnAnswerIsStoredForReplayAndReachesOnlyATrustedPage) {
  run([&](HeadlessApp& app, HeadlessWindow& main) {
    const Request filed = make_request("pause", nullptr, "filed");
    {
      // The guard lives only inside these braces, because send_capture_ack has to write into the
      // same history afterwards.
      auto shared = shared_guard();
      // The entry for another id comes first, so an answer stored by position instead of by id
      // would land in the wrong entry and fail the checks below.
      shared->history.push_back({"other", json::Value("x"), std::nullopt});
      shared->history.push_back({"filed", json::Value("y"), std::nullopt});
    }
    // On a foreign site the two effects come apart: no script may run there, yet the answer must
    // still be stored in the history for a later replay.
    main.set_url("https://example.com/");
    send_capture_ack(app, filed, make_error("Original binding required"));
    app.pump();
    EXPECT_TRUE(scripts(main).empty()) << "no script of any kind on another site";

    const json::Value ack = capture_ack(filed, make_error("Original binding required"));
    {
      auto shared = shared_guard();
      EXPECT_FALSE(shared->history[0].answer);
      ASSERT_TRUE(shared->history[1].answer);
      EXPECT_EQ(text_of(*shared->history[1].answer), text_of(ack));
    }

    main.set_url(www_url());
    // No history entry carries this id. The answer still goes to the page, which is trusted by
    // now, and must not create an entry, so the history stays at two.
    const Request dropped = make_request("pause", nullptr, "dropped");
    send_capture_ack(app, dropped, json::Value{{"state", "paused"}});
    app.pump();
    EXPECT_EQ(scripts(main, capture_ack_prefix),
              std::vector<std::string>{ack_script(capture_ack(dropped, json::Value{{"state", "paused"}}))})
        << "answered in the page although its entry is gone";
    EXPECT_EQ(shared_guard()->history.size(), 2u);
  });
}

// Sends one packet from a thread of its own, as the event thread does.
class EventSender {
 public:
  // The thread starts inside the constructor and writes to this object, so an EventSender must
  // stay where it was built. The packet is moved into the thread's own closure, while app is held
  // by reference and must outlive the join.
  EventSender(HeadlessApp& app, json::Value packet)
      : thread_([this, &app, packet = std::move(packet)] {
          // The result is written before the atomic flag is set, so a reader that has seen done()
          // return true may read outcome() without a lock. Swapping the two lines would be a data
          // race.
          result_ = forward_capture_event(app, packet);
          done_ = true;
        }) {}
  ~EventSender() { thread_.join(); }
  bool done() const { return done_; }
  std::string outcome() const { return result_ ? "ok" : result_.error().message; }

 private:
  // Members are initialised in the order of declaration, so thread_ must stay last: the new thread
  // may write result_ and done_ at once, and a later initialisation would overwrite what it
  // stored.
  Result<void> result_ = make_error("not sent");
  std::atomic<bool> done_{false};
  std::thread thread_;
};

// The optional call gives undefined when the page has no such function, and the comparison with
// true turns that into false, so a page without a listener counts as not having taken the event.
std::string event_script(const json::Value& packet) {
  return "(()=>{return window.__quillmarTarnCaptureEvent?.(" + text_of(packet) + ")===true;})();";
}

TEST_F(RepliesTest, AnEventIsTakenOnlyWhenThePageSaysTrue) {
  const json::Value packet{{"type", "state"}, {"sessionId", session_uuid}};
  struct Case {
    const char* name;
    std::function<void(HeadlessWindow&)> page;  // answers the pending evaluation
    std::string expected;
  };
  const std::string unavailable = "Original Main audio acknowledgement unavailable";
  const Case cases[] = {
      {"true", [](HeadlessWindow& w) { w.answer(0, std::string("true")); }, "ok"},
      {"true encoded once more", [](HeadlessWindow& w) { w.answer(0, std::string(R"("true")")); }, "ok"},
      {"false", [](HeadlessWindow& w) { w.answer(0, std::string("false")); }, unavailable},
      {"the script threw", [](HeadlessWindow& w) { w.answer(0, make_error("ReferenceError")); }, unavailable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    run([&](HeadlessApp& app, HeadlessWindow& main) {
      EventSender sender(app, packet);
      // The sender works on another thread and the evaluation shows up only while the application
      // is pumped. Without this wait, answer(0) could find nothing to answer.
      ASSERT_TRUE(until(app, [&] { return !main.pending_evaluations().empty(); }));
      EXPECT_EQ(main.pending_evaluations()[0].script, event_script(packet));
      c.page(main);
      ASSERT_TRUE(until(app, [&] { return sender.done(); }));
      EXPECT_EQ(sender.outcome(), c.expected);
    });
  }
}

TEST_F(RepliesTest, ASlowPageFailsTheEventAfterOneSecondAndItsLateAnswerIsDropped) {
  run([&](HeadlessApp& app, HeadlessWindow& main) {
    // Taken before the sender exists, so the time measured below covers the sender's whole wait.
    const auto start = os_->fake_clock().monotonic_now();
    EventSender sender(app, json::Value{{"type", "audio"}});
    ASSERT_TRUE(until(app, [&] { return !main.pending_evaluations().empty(); }));
    // The sender takes its deadline after handing the script over: move on in steps until it gives up.
    for (int step = 0; step < 100 && !sender.done(); ++step) {
      // One jump of a second could come before the sender has read the clock, and its deadline
      // would then lie beyond the jump. Small steps pass the deadline wherever it was set, and the
      // short pump after each gives the sender time to notice.
      os_->fake_clock().advance(100ms);
      (void)app.pump_until([&] { return sender.done(); }, 20ms);
    }
    ASSERT_TRUE(sender.done());
    EXPECT_EQ(sender.outcome(), "Original Main audio acknowledgement unavailable");
    EXPECT_GE(os_->fake_clock().monotonic_now() - start, 1s);
    EXPECT_TRUE(main.answer(0, std::string("true")));  // late: nobody listens, nothing breaks
    app.pump();
  });
}

TEST_F(RepliesTest, AnEventThatCannotReachATrustedPageFailsAtOnce) {
  struct Case {
    const char* name;
    std::string url;
    std::function<void(HeadlessApp&, HeadlessWindow&)> before;
    // In the bound case the string has two bytes fewer than the first refused size: the limit
    // minus one, plus two quotes, makes the limit plus one.
    json::Value packet;
    std::string expected;
    bool evaluated;
  };
  auto nothing = [](HeadlessApp&, HeadlessWindow&) {};
  const Case cases[] = {
      {"another site", "https://example.com/", nothing, json::Value{{"type", "audio"}}, "Original Main unavailable",
       false},
      {"window main gone", www_url(),
       [](HeadlessApp& app, HeadlessWindow& main) {
         fw::WindowConfig spare;
         spare.label = "spare";  // keeps the application from exiting with its last window
         ASSERT_TRUE(app.create_window(spare).ok());
         ASSERT_TRUE(main.close().ok());
         app.pump();
       },
       json::Value{{"type", "audio"}}, "Original Main unavailable", false},
      {"the evaluation is refused", www_url(),
       [](HeadlessApp&, HeadlessWindow& main) { main.fail_next("eval_with_result", "web process gone"); },
       json::Value{{"type", "audio"}}, "Original Main audio acknowledgement unavailable", false},

      {"one byte over the bound", www_url(), nothing, json::Value(std::string(event_packet_max_bytes - 1, 'x')),
       "Native packet bound", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    run(
        [&](HeadlessApp& app, HeadlessWindow& main) {
          c.before(app, main);
          EventSender sender(app, c.packet);
          // Nothing here answers a script or moves the fake clock, so the sender can finish only
          // by giving up without waiting for the page.
          ASSERT_TRUE(until(app, [&] { return sender.done(); }));
          EXPECT_EQ(sender.outcome(), c.expected);
          EXPECT_EQ(scripts(main).empty(), !c.evaluated);
        },
        c.url);
  }
}

TEST_F(RepliesTest, AnEventAtTheBoundIsSentThroughTheManagedSink) {
  run([&](HeadlessApp& app, HeadlessWindow& main) {
    const json::Value packet(std::string(event_packet_max_bytes - 2, 'x'));  // with its quotes, exactly the bound
    ASSERT_EQ(text_of(packet).size(), event_packet_max_bytes);
    Result<void> result = make_error("not sent");
    std::atomic<bool> done{false};
    std::thread sink([&] {
      result = (*state_->event_sink)(packet);
      done = true;
    });
    // The outcome is kept instead of asserted, because a fatal assertion would return before the
    // join, and destroying a thread that is still joinable ends the process.
    const bool asked = until(app, [&] { return !main.pending_evaluations().empty(); });
    if (asked) main.answer(0, std::string("true"));
    EXPECT_TRUE(until(app, [&] { return done.load(); }));
    sink.join();
    ASSERT_TRUE(asked);
    EXPECT_TRUE(result.ok()) << result.error().message;
    // The same packet passed from another thread, so this refusal comes from the calling thread
    // and not from the size.
    EXPECT_EQ(forward_capture_event(app, packet).error().message, "Original event consumer unavailable")
        << "the main thread runs the evaluation and must not wait for it";
  });
}

TEST_F(RepliesTest, SetupMakesTheStateOnceWithItsFolders) {
  // The last argument is false and the test makes the state itself: find_capture_state must stay
  // empty until manage_capture_state succeeds.
  run(
      [&](HeadlessApp& app, HeadlessWindow&) {
        struct Failure {
          const char* operation;
          const char* text;
        };
        for (const Failure& f : {Failure{"resource_dir", "App resources unavailable"},
                                 Failure{"roaming_app_data_dir", "App data unavailable"},
                                 Failure{"executable_path", "App signature unavailable"}}) {
          // One lookup fails per round. Each failure has its own text and leaves no half-made
          // state behind, so the next attempt starts from nothing.
          os_->fail_next(f.operation, "refused");
          auto made = manage_capture_state(app);
          ASSERT_FALSE(made.ok());
          EXPECT_EQ(made.error().message, f.text);
          EXPECT_FALSE(find_capture_state(app));
        }
        ASSERT_TRUE(manage_capture_state(app).ok());
        auto first = find_capture_state(app);
        ASSERT_TRUE(first && first->host && first->shared && first->event_sink);
        EXPECT_EQ(first->folders.resource_dir, dir_ / "bin");
        EXPECT_EQ(first->folders.data_dir, dir_ / "roaming" / test_identifier / "meeting-capture");
        EXPECT_EQ(first->folders.own_executable, dir_ / "bin" / "quillmar");
        // A second call succeeds but keeps the first state. The pointer comparison proves that it
        // was not replaced, which would cut off whoever already holds it.
        ASSERT_TRUE(manage_capture_state(app).ok());
        EXPECT_EQ(find_capture_state(app), first);
      },
      www_url(), false);
}

}  // namespace
}  // namespace qm::capture::testing
