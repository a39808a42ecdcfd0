// Filing the page's requests: what is taken, what is dropped without a word,
// duplicates replayed, the limits at their boundaries, and the pending set-up.
#include <gtest/gtest.h>

#include "capture/intake.hpp"
#include "capture/replies.hpp"
#include "capture_fixture.hpp"

namespace qm::capture::testing {
namespace {

// Builds a request in object form. The optional nativeIntentId key is left out, so a test that
// needs it sets it on the result. The payload is a null unless given, but the key itself is
// present, because a request without it is unreadable.
json::Value element(const std::string& id, const std::string& type, json::Value payload = nullptr,
                    const std::string& actor = actor_uuid) {
  return json::Value{{"id", id}, {"type", type}, {"payload", std::move(payload)}, {"actorId", actor}};
}

// The page's actor is a JSON value rather than text so that a test can also pass null or a number
// for it.
json::Value page_state(json::Value requests, json::Value actor = actor_uuid) {
  return json::Value{{"actorId", std::move(actor)}, {"captureRequests", std::move(requests)}};
}

// The ids run r0, r1, r2 and so on. They have to differ, or the later elements would count as
// duplicates of the first and a count of filed requests would come out too low.
json::Value list_of(std::size_t count, const std::string& prefix = "r") {
  json::Value list = json::Value::array();
  for (std::size_t i = 0; i < count; ++i) list.push_back(element(prefix + std::to_string(i), "fetch"));
  return list;
}

// With no argument this is a payload that is kept pending: an empty project list is valid.
json::Value setup_payload(json::Value projects = json::Value::array()) {
  return json::Value{{"personalDefault", true}, {"projects", std::move(projects)}};
}

// The entries share one id, so the fifty-project cases also show that repeated project ids do not
// make a list invalid. name_bytes sets the length of each name for the boundary cases.
json::Value projects(std::size_t count, std::size_t name_bytes = 8) {
  json::Value list = json::Value::array();
  for (std::size_t i = 0; i < count; ++i)
    list.push_back({{"id", project_uuid}, {"name", std::string(name_bytes, 'n')}});
  return list;
}

TEST(RequestFromValue, ReadsBothFormsAndNothingElse) {
  struct Case {
    const char* json;
    bool readable;
  };
  // The object form needs id, type, payload and actorId, allows nativeIntentId as text or null,
  // and refuses other keys. The array form needs exactly five places, so a missing intent is
  // written as null there and may not be left off.
  const Case cases[] = {
      {R"({"id":"a","type":"pause","payload":null,"actorId":"x"})", true},
      {R"({"id":"a","type":"pause","payload":[1],"actorId":"x","nativeIntentId":"n"})", true},
      {R"({"id":"a","type":"pause","payload":{},"actorId":"x","nativeIntentId":null})", true},
      {R"(["a","pause",{},"x",null])", true},
      {R"(["a","pause",{},"x","n"])", true},
      {R"({"id":"a","type":"pause","actorId":"x"})", false},
      {R"({"id":"a","type":"pause","payload":null,"actorId":"x","extra":1})", false},
      {R"({"id":1,"type":"pause","payload":null,"actorId":"x"})", false},
      {R"({"id":"a","type":"pause","payload":null,"actorId":"x","nativeIntentId":5})", false},
      {R"(["a","pause",{},"x"])", false},
      {R"(["a","pause",{},"x",null,null])", false},
      {R"(["a","pause",{},"x",7])", false},
      {R"("a")", false},
  };
  for (const auto& c : cases) EXPECT_EQ(request_from_value(parse(c.json)).has_value(), c.readable) << c.json;

  // The five places of the array are id, type, payload, actor and native intent, in that order.
  // The values differ from each other, so two swapped places would show.
  auto full = request_from_value(parse(R"(["a","pause",{"k":1},"x","n"])"));
  ASSERT_TRUE(full);
  EXPECT_EQ(full->id, "a");
  EXPECT_EQ(full->type, "pause");
  EXPECT_EQ(text_of(full->payload), R"({"k":1})");
  EXPECT_EQ(full->actor_id, "x");
  EXPECT_EQ(full->native_intent_id, "n");
  // A null intent is read as an absent value, not as empty text.
  EXPECT_FALSE(request_from_value(parse(R"(["a","pause",{},"x",null])"))->native_intent_id);
}

TEST(ProjectList, UpToFiftyProjectsWithExactIdsAndShortNames) {
  struct Case {
    const char* name;
    json::Value list;
    bool valid;
  };
  // Both limits are tried on each side: 50 projects pass and 51 fail, a name of 480 bytes passes
  // and one of 481 fails. The id of 35 bytes is one character short of the full 36.
  const Case cases[] = {
      {"empty", json::Value::array(), true},
      {"fifty, names of 480 bytes", projects(50, 480), true},
      {"fifty-one", projects(51), false},
      {"a name of 481 bytes", projects(1, 481), false},
      {"an id of 35 bytes", parse(R"([{"id":"0f8fad5b-d9cb-469f-a165-70867728950","name":"n"}])"), false},
      {"no name", parse(std::string(R"([{"id":")") + project_uuid + R"("}])"), false},
      {"not an object", parse("[1]"), false},
      {"not an array", parse("{}"), false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_project_list(&c.list), c.valid) << c.name;
  // A null pointer counts as having no list and is refused, unlike an empty array, which is valid.
  EXPECT_FALSE(is_valid_project_list(nullptr));
}

class IntakeTest : public CaptureAppTest {
 public:
  // The ids come in history order, oldest first, since a newly filed request goes to the back.
  std::vector<std::string> history_ids() {
    std::vector<std::string> ids;
    for (const auto& entry : shared_guard()->history) ids.push_back(entry.id);
    return ids;
  }
  // Puts entries old0, old1 and so on straight into the history without running anything. An entry
  // without an answer counts as unanswered towards the limit on open requests.
  void prefill(std::size_t count, bool answered) {
    auto shared = shared_guard();
    for (std::size_t i = 0; i < count; ++i) {
      shared->history.push_back({"old" + std::to_string(i), json::Value(i),
                                 answered ? std::optional<json::Value>(json::Value("done")) : std::nullopt});
    }
  }
  // Every request that was run has been answered in the page.
  void settle(HeadlessApp& app, HeadlessWindow& main, std::size_t answers) {
    // The condition is "at least", so with zero answers it holds from the start and proves nothing
    // about silence. A test that expects no answer must pump and count the scripts itself.
    EXPECT_TRUE(until(app, [&] { return scripts(main, capture_ack_prefix).size() >= answers; }));
  }
};

TEST_F(IntakeTest, ARequestIsRunAnsweredInThePageAndKeptWithItsAnswer) {
  run([&](HeadlessApp& app, HeadlessWindow& main) {
    // The payload carries no binding, so the request ends in an error. That error is still an
    // answer: it goes to the page and is stored like a success.
    const json::Value request = element("req-1", "fetch", parse(R"({"sessionId":1})"));
    file_page_requests(app, page_state(json::Value::array({request})));
    settle(app, main, 1);
    // The whole text is compared, so the key order matters: actorId, id, message, ok. The script
    // sent to the page and the answer kept in the history are both held against this one string.
    const std::string ack = std::string(R"({"actorId":")") + actor_uuid +
                            R"(","id":"req-1","message":"Original binding required","ok":false})";
    EXPECT_EQ(scripts(main, capture_ack_prefix),
              std::vector<std::string>{std::string(capture_ack_prefix) + ack + ");"});
    auto shared = shared_guard();
    ASSERT_EQ(shared->history.size(), 1u);
    EXPECT_EQ(text_of(shared->history[0].request), text_of(request));
    ASSERT_TRUE(shared->history[0].answer);
    EXPECT_EQ(text_of(*shared->history[0].answer), ack);
  });
}

TEST_F(IntakeTest, ADuplicateRunsOnceAndReplaysItsStoredAnswer) {
  run([&](HeadlessApp& app, HeadlessWindow& main) {
    const RecordingBinding binding = binding_of(personal_scope());
    // The active binding equals the one in the payload, so the pause gets as far as the host,
    // where the call can be counted.
    shared_guard()->active_binding = binding;
    json::Value request = element("p-1", "pause", binding_payload(binding));
    // The key is present with a null here. The last part of the test removes it to get a request
    // that means the same but has different content.
    request["nativeIntentId"] = nullptr;

    // Still unanswered: the copy is neither run nor answered.
    shared_guard()->history.push_back({"p-1", request, std::nullopt});
    file_page_requests(app, page_state(json::Value::array({request})));
    app.pump();
    EXPECT_TRUE(host_->calls().empty());
    // Without this the unanswered entry would go on swallowing p-1, and the next filing would not
    // run it.
    shared_guard()->history.clear();

    file_page_requests(app, page_state(json::Value::array({request})));
    settle(app, main, 1);
    // By now the first answer is stored, so these two copies are answered from the history. That
    // makes three scripts in the page but one call to the host.
    file_page_requests(app, page_state(json::Value::array({request})));
    file_page_requests(app, page_state(json::Value::array({request})));
    settle(app, main, 3);
    const auto answers = scripts(main, capture_ack_prefix);
    EXPECT_EQ(answers[1], answers[0]);
    EXPECT_EQ(answers[2], answers[0]);
    EXPECT_EQ(host_->calls(), std::vector<std::string>{"pause"});

    // The same id with other content, even only an absent optional key: ignored.
    json::Value changed = request;
    changed["payload"]["extra"] = 1;
    json::Value without_intent = request;
    without_intent.erase("nativeIntentId");
    // Both variants still carry the id p-1. Neither gets an answer, not even an error, so the
    // count of scripts stays at three.
    file_page_requests(app, page_state(json::Value::array({changed, without_intent})));
    app.pump();
    EXPECT_EQ(scripts(main, capture_ack_prefix).size(), 3u);
    EXPECT_EQ(host_->calls(), std::vector<std::string>{"pause"});
  });
}

TEST_F(IntakeTest, TheListIsTakenWholeOrNotAtAll) {
  struct Case {
    const char* name;
    json::Value list;
    std::size_t filed;
  };
  // One element padded so that the list's compact text has exactly `bytes` bytes.
  auto padded = [](std::size_t bytes) {
    json::Value list = json::Value::array({element("pad", "fetch", json::Value{{"pad", ""}})});
    // The size is measured with an empty pad, and each x then adds one byte to the compact text.
    // If the base were 120 bytes and 1000 were wanted, 880 x's would make up the difference.
    const std::size_t base = text_of(list).size();
    list[0]["payload"]["pad"] = std::string(bytes - base, 'x');
    return list;
  };
  const Case cases[] = {
      {"sixteen", list_of(16), 16},
      {"seventeen", list_of(17), 0},
      {"empty", json::Value::array(), 0},
      {"not a list", json::Value{{"0", element("a", "fetch")}}, 0},
      {"at the byte bound", padded(request_list_max_bytes), 1},
      {"one byte over", padded(request_list_max_bytes + 1), 0},
  };
  // Each case has a run of its own. The expected counts are absolute, so they rely on the history
  // being empty when a run starts: 16 entries from the first case must not show up in the second.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    run([&](HeadlessApp& app, HeadlessWindow& main) {
      file_page_requests(app, page_state(c.list));
      // The history is read before anything is pumped, so the entries must be there as soon as
      // file_page_requests returns.
      EXPECT_EQ(history_ids().size(), c.filed);
      settle(app, main, c.filed);
    });
  }
}

TEST_F(IntakeTest, UnreadableAndBadlySizedElementsAreSkippedAndTheRestTaken) {
  run([&](HeadlessApp& app, HeadlessWindow& main) {
    json::Value extra_key = element("bad-1", "fetch");
    extra_key["name"] = "x";
    json::Value no_payload = element("bad-2", "fetch");
    no_payload.erase("payload");
    // Wrong elements stand before, between and after acceptable ones, so a bad element must not
    // end the walk through the list. The ids of 161 and 160 bytes sit on both sides of the length
    // limit, and bad-4 is an array one place short of having an actor.
    const json::Value list = json::Value::array({
        extra_key,
        no_payload,
        element("", "fetch"),
        element(std::string(161, 'i'), "fetch"),
        element(std::string(160, 'i'), "fetch"),
        element("bad-3", "fetch", nullptr, std::string(35, 'a')),
        parse(R"(["bad-4","fetch",null])"),
        parse(std::string(R"(["good-array","fetch",null,")") + actor_uuid + R"(",null])"),
        element("good", "fetch"),
    });
    file_page_requests(app, page_state(list));
    // What is left keeps the order of the list, and a skipped element leaves no trace in the
    // history.
    EXPECT_EQ(history_ids(), (std::vector<std::string>{std::string(160, 'i'), "good-array", "good"}));
    settle(app, main, 3);
  });
}

TEST_F(IntakeTest, UnansweredAndHistoryLimitsAtTheirBoundaries) {
  struct Case {
    const char* name;
    std::size_t unanswered;
    std::size_t answered;
    bool filed;
    const char* oldest_after;  // the history's front once filing is done
  };
  // Two limits work together here: at most 16 unanswered requests, and at most 64 entries. At 64
  // the oldest entry makes room only if it has been answered. In the last case 1 + 63 = 64 entries
  // are present and old0 is still open, so the new request is dropped although just one is
  // unanswered.
  const Case cases[] = {
      {"fifteen unanswered", 15, 0, true, "old0"},
      {"sixteen unanswered", 16, 0, false, "old0"},
      {"sixty-three answered", 0, 63, true, "old0"},
      {"sixty-four answered: the oldest goes", 0, 64, true, "old1"},
      {"full, the oldest unanswered", 1, 63, false, "old0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    run([&](HeadlessApp& app, HeadlessWindow& main) {
      prefill(c.unanswered, false);
      {
        // The numbering goes on after the unanswered entries: with one of those, the first
        // answered entry is old1. The guard ends with this block, before file_page_requests is
        // called.
        auto shared = shared_guard();
        for (std::size_t i = 0; i < c.answered; ++i) {
          shared->history.push_back({"old" + std::to_string(c.unanswered + i), json::Value(i), json::Value("done")});
        }
      }
      file_page_requests(app, page_state(json::Value::array({element("new", "fetch")})));
      const auto ids = history_ids();
      EXPECT_EQ(ids.back() == "new", c.filed);
      // With 64 answered entries, old0 leaves, old1 becomes the front and "new" brings the size
      // back to 64.
      EXPECT_EQ(ids.front(), c.oldest_after);
      EXPECT_LE(ids.size(), history_limit);
      settle(app, main, c.filed ? 1 : 0);
      // For a dropped request settle returns without waiting, so this pump gives a wrongly sent
      // answer the chance to appear before the count.
      app.pump();
      EXPECT_EQ(scripts(main, capture_ack_prefix).size(), c.filed ? 1u : 0u) << "a dropped request gets no answer";
    });
  }
}

TEST_F(IntakeTest, OnlyStopInterruptAndRetireAreTakenFromAnotherAccount) {
  struct Case {
    std::string type;
    std::string request_actor;
    json::Value page_actor;
    bool filed;
  };
  // A pause needs a page actor equal to the request's actor, and a page actor of null or 7 equals
  // none. The last three cases pass in spite of a different or missing page actor.
  const Case cases[] = {
      {"pause", actor_uuid, actor_uuid, true},
      {"pause", other_uuid, actor_uuid, false},
      {"pause", actor_uuid, nullptr, false},
      {"pause", actor_uuid, 7, false},
      {"capabilities", other_uuid, actor_uuid, false},
      {"stop", other_uuid, actor_uuid, true},
      {"interrupt", other_uuid, nullptr, true},
      {"retire", other_uuid, actor_uuid, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type + " from " + c.request_actor);
    run([&](HeadlessApp& app, HeadlessWindow& main) {
      file_page_requests(app, page_state(json::Value::array({element("x", c.type, nullptr, c.request_actor)}),
                                         c.page_actor));
      EXPECT_EQ(history_ids().size(), c.filed ? 1u : 0u);
      settle(app, main, c.filed ? 1 : 0);
    });
  }
}

TEST_F(IntakeTest, ASetupOpenIsKeptPendingOrRefused) {
  struct Case {
    const char* name;
    json::Value payload;
    bool kept;
  };
  json::Value not_default = setup_payload();
  // The text "true" is not the boolean true, so this payload is refused.
  not_default["personalDefault"] = "true";
  json::Value no_projects = setup_payload();
  no_projects.erase("projects");
  const Case cases[] = {
      {"fifty projects", setup_payload(projects(50)), true},
      {"no projects listed", setup_payload(), true},
      {"no personal default", not_default, false},
      {"fifty-one projects", setup_payload(projects(51)), false},
      {"a name of 481 bytes", setup_payload(projects(1, 481)), false},
      {"no projects", no_projects, false},
  };
  const std::string refused = "Reviewed setup unavailable";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    run([&](HeadlessApp& app, HeadlessWindow& main) {
      // Moving the clock first gives filed_at a value that differs from the clock's starting
      // point, so a time that was never set would be noticed.
      os_->fake_clock().advance(std::chrono::seconds(5));
      const auto now = os_->fake_clock().monotonic_now();
      file_page_requests(app, page_state(json::Value::array({element("s-1", "setup.open", c.payload)})));
      app.pump();
      if (c.kept) {
        EXPECT_TRUE(scripts(main, capture_ack_prefix).empty()) << "answered later, by the user's choice";
        auto shared = shared_guard();
        ASSERT_TRUE(shared->pending_setup);
        EXPECT_EQ(shared->pending_setup->request.id, "s-1");
        EXPECT_EQ(text_of(shared->pending_setup->request.payload), text_of(c.payload));
        EXPECT_EQ(shared->pending_setup->filed_at, now);
      } else {
        ASSERT_EQ(scripts(main, capture_ack_prefix).size(), 1u);
        EXPECT_NE(scripts(main, capture_ack_prefix)[0].find(refused), std::string::npos);
        EXPECT_FALSE(shared_guard()->pending_setup);
      }
      // Kept or refused, the request enters the history, so its id is taken from then on.
      EXPECT_EQ(history_ids(), std::vector<std::string>{"s-1"});
      EXPECT_TRUE(host_->calls().empty());
    });
  }

  // There is one pending place. The first set-up in the list takes it and stays unanswered, while
  // the second is answered at once and does not replace it.
  run([&](HeadlessApp& app, HeadlessWindow& main) {
    file_page_requests(app, page_state(json::Value::array(
                                {element("s-1", "setup.open", setup_payload()),
                                 element("s-2", "setup.open", setup_payload())})));
    app.pump();
    EXPECT_EQ(shared_guard()->pending_setup->request.id, "s-1");
    ASSERT_EQ(scripts(main, capture_ack_prefix).size(), 1u);
    EXPECT_NE(scripts(main, capture_ack_prefix)[0].find(R"("id":"s-2")"), std::string::npos);
  });
}

TEST_F(IntakeTest, NothingIsFiledOrEvaluatedForAnUntrustedPage) {
  // One address has a foreign host over https, the other the configured host over plain http. A
  // matching host alone is therefore not enough.
  for (const std::string& url : std::vector<std::string>{"https://example.com/", "http://" + config::www_host() + "/"}) {
    SCOPED_TRACE(url);
    run(
        [&](HeadlessApp& app, HeadlessWindow& main) {
          // One entry is present beforehand, so the check below also shows that the existing
          // history is left as it was.
          prefill(1, true);
          file_page_requests(app, page_state(json::Value::array({element("x", "fetch")})));
          app.pump();
          EXPECT_EQ(history_ids(), std::vector<std::string>{"old0"});
          // No prefix is given here, so a script of any kind fails the test, not just an answer.
          EXPECT_TRUE(scripts(main).empty());
        },
        url);
  }
}

TEST_F(IntakeTest, APoisonedBookkeepingLockFilesNothing) {
  run([&](HeadlessApp& app, HeadlessWindow& main) {
    // The lock is poisoned before filing. The outcome is judged from outside, by the absence of
    // scripts and host calls, and not by reading the history.
    poison(*state_->shared);
    file_page_requests(app, page_state(list_of(3)));
    app.pump();
    EXPECT_TRUE(scripts(main).empty());
    EXPECT_TRUE(host_->calls().empty());
  });
}

}  // namespace
}  // namespace qm::capture::testing
