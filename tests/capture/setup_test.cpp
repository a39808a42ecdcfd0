// The recording set-up: the overlay's choice and cancel, expiry on the test
// clock, and the page's "setup.open" answered exactly once whichever comes first.
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "capture/intake.hpp"
#include "capture/requests.hpp"
#include "capture/setup.hpp"
#include "capture_fixture.hpp"

namespace qm::capture::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* setup_id = "setup-1";
// The second project offered. It carries no "organizationId" at all, which makes choosing it the
// case of a project without an organization.
constexpr const char* other_project = "9b2a3c4d-1111-4222-8333-944455556666";

// The list the page offers. The organization id is text, "42"; a numeric one is refused when the
// project is chosen, as RefusedChoicesLeaveTheSetupPendingAndUnanswered shows.
json::Value two_projects() {
  return json::Value::array({{{"id", project_uuid}, {"name", "Alpha"}, {"organizationId", "42"}},
                             {{"id", other_project}, {"name", "Beta"}}});
}

// Works the set-up from both ends. open_setup leaves one pending in the shared state, choose and
// cancel go through the same prepare_recording_setup and differ in the opt-in flag, and answers
// reads back what the main window was sent.
class SetupTest : public CaptureAppTest {
 protected:
  // Files a "setup.open" through the intake, as the page's state brings it.
  void open_setup(fw::AppHandle& app, json::Value projects = two_projects()) {
    // The actor stands both here and around the list, and it is the one choose and cancel pass by
    // default. A choice for a different actor is refused as "Original setup changed".
    const json::Value element{{"id", setup_id},
                              {"type", "setup.open"},
                              {"payload", {{"personalDefault", true}, {"projects", std::move(projects)}}},
                              {"actorId", actor_uuid}};
    file_page_requests(app, json::Value{{"actorId", actor_uuid}, {"captureRequests", json::Value::array({element})}});
    // The guard is a temporary that ends with this statement, so it is not still held when the
    // test next calls into the set-up code. A failure here leaves only this helper; the calling
    // test carries on.
    ASSERT_TRUE(shared_guard()->pending_setup);
  }

  // Without a project the choice is the personal scope. The defaults match the request open_setup
  // files, so a test passes an id or actor only to make it differ.
  static Result<void> choose(fw::AppHandle& app, std::optional<std::string> project = std::nullopt,
                             std::string id = setup_id, std::string actor = actor_uuid) {
    return prepare_recording_setup(app, id, actor, project, true);
  }
  static Result<void> cancel(fw::AppHandle& app) {
    return prepare_recording_setup(app, setup_id, actor_uuid, std::nullopt, false);
  }

  // Every answer the page was sent, as JSON.
  std::vector<json::Value> answers(HeadlessApp& app, HeadlessWindow& main) {
    // Answers reach the page as scripts, so the app is pumped before the window's scripts are
    // read. The list covers the whole run: a second call returns the earlier answers again, which
    // is why a size of 1 proves that nothing was added.
    app.pump();
    std::vector<json::Value> found;
    for (const auto& script : scripts(main, capture_ack_prefix)) {
      // What follows the prefix is the JSON and two closing characters, which are cut off before
      // parsing.
      const std::string body = script.substr(std::string(capture_ack_prefix).size());
      found.push_back(parse(body.substr(0, body.size() - 2)));
    }
    return found;
  }

  // A refused set-up has a "message" and no "value"; an accepted one has it the other way round.
  // Tests compare the whole object, so a stray field fails them too.
  static json::Value refusal(const std::string& message) {
    return json::Value{{"actorId", actor_uuid}, {"id", setup_id}, {"message", message}, {"ok", false}};
  }
};

std::string setup_outcome(const Result<void>& result) { return result ? "ok" : result.error().message; }

TEST_F(SetupTest, AChoiceAnswersThePageOnceAndIsKeptAsTheChosenSetup) {
  // scope is what the page must be told and chosen is what must stay in the shared state. An
  // absent organization is null in the first and empty in the second.
  struct Case {
    const char* name;
    std::optional<std::string> project;
    json::Value scope;
    FlatScope chosen;
  };
  const Case cases[] = {
      {"personal", std::nullopt,
       {{"actorId", actor_uuid}, {"organizationId", nullptr}, {"projectId", nullptr}, {"resourceId", nullptr}},
       personal_scope()},
      {"a project of an organization", std::string(project_uuid),
       {{"actorId", actor_uuid}, {"organizationId", "42"}, {"projectId", project_uuid}, {"resourceId", project_uuid}},
       FlatScope{actor_uuid, "42", project_uuid, project_uuid}},
      {"a project without one", std::string(other_project),
       {{"actorId", actor_uuid},
        {"organizationId", nullptr},
        {"projectId", other_project},
        {"resourceId", other_project}},
       FlatScope{actor_uuid, {}, other_project, other_project}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case gets a run of its own, because a choice left by one case would spoil the checks
    // of the next.
    run([&](HeadlessApp& app, HeadlessWindow& main) {
      open_setup(app);
      EXPECT_EQ(setup_outcome(choose(app, c.project)), "ok");
      const json::Value answer{
          {"actorId", actor_uuid}, {"id", setup_id}, {"ok", true}, {"value", {{"optIn", true}, {"scope", c.scope}}}};
      // Comparing the whole array checks the number of answers along with their content.
      EXPECT_EQ(text_of(json::Value::array({answer})), text_of(answers(app, main)));
      {
        // The block ends the guard before the calls below, which work on the same shared state.
        auto shared = shared_guard();
        EXPECT_FALSE(shared->pending_setup);
        ASSERT_TRUE(shared->chosen_setup);
        EXPECT_TRUE(flat_scope_eq(*shared->chosen_setup, c.chosen));
        ASSERT_EQ(shared->history.size(), 1u);
        EXPECT_EQ(text_of(*shared->history[0].answer), text_of(answer)) << "kept for replay";
      }
      EXPECT_FALSE(pending_setup_view(app));

      // Whatever comes after finds the slot empty and answers nothing more.
      EXPECT_EQ(setup_outcome(choose(app, std::string(other_project))), "Original setup unavailable");
      EXPECT_EQ(setup_outcome(cancel(app)), "Original setup unavailable");
      // Time passing must not bring a second answer either: with the slot already empty, the
      // expiry check has nothing to refuse.
      os_->fake_clock().advance(1h);
      check_setup_expiry(app);
      EXPECT_EQ(answers(app, main).size(), 1u);
      EXPECT_TRUE(flat_scope_eq(*shared_guard()->chosen_setup, c.chosen)) << "the first choice stays";
    });
  }
}

// Takes the scope out of the page's answer and hands it back unchanged in an "allocate" request,
// so the two sides cannot drift apart in how they spell a scope.
TEST_F(SetupTest, TheChosenProjectScopeIsTheOneAllocateAccepts) {
  run([&](HeadlessApp& app, HeadlessWindow& main) {
    open_setup(app);
    ASSERT_TRUE(choose(app, std::string(project_uuid)));
    const json::Value scope = json::get(json::get(answers(app, main).at(0), "value"), "scope");
    // The request claims an explicit user gesture, so a matching one is placed in the shared state
    // first. It is stamped with the fake clock's present time and has age zero when the request is
    // decided.
    shared_guard()->gesture = LocalGesture{start_intent, actor_uuid, "start", {}, os_->fake_clock().monotonic_now()};
    const Request allocate = make_request(
        "allocate", json::Value{{"scope", scope}, {"scopeSha256", test_sha}, {"explicitUserGesture", true}});
    EXPECT_EQ(outcome_of(decide_capture_request(*state_, os_->fake_clock(), allocate)),
              std::string(R"(ok {"sessionId":")") + session_uuid + "\"}");
  });
}

TEST_F(SetupTest, RefusedChoicesLeaveTheSetupPendingAndUnanswered) {
  json::Value numbered = two_projects();
  // A number where text belongs. Opening still succeeds and the project is still among those
  // offered, so the refusal comes only when its scope is built.
  numbered[0]["organizationId"] = 7;
  struct Case {
    const char* name;
    json::Value projects;
    std::string id;
    std::string actor;
    std::optional<std::string> project;
    bool opt_in;
    std::string expected;
  };
  // The id and actor are checked for a cancel as well as for a choice, so one account cannot end
  // another's set-up. In the fourth case session_uuid is well formed but is neither of the offered
  // projects.
  const Case cases[] = {
      {"another request id", two_projects(), "setup-2", actor_uuid, std::nullopt, true, "Original setup changed"},
      {"another account", two_projects(), setup_id, other_uuid, std::nullopt, true, "Original setup changed"},
      {"a cancel for another account", two_projects(), setup_id, other_uuid, std::nullopt, false,
       "Original setup changed"},
      {"a project not offered", two_projects(), setup_id, actor_uuid, std::string(session_uuid), true,
       "Choose an original available project"},
      {"an organization that is a number", numbered, setup_id, actor_uuid, std::string(project_uuid), true,
       "Original scope unavailable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    run([&](HeadlessApp& app, HeadlessWindow& main) {
      open_setup(app, c.projects);
      EXPECT_EQ(setup_outcome(prepare_recording_setup(app, c.id, c.actor, c.project, c.opt_in)), c.expected);
      EXPECT_TRUE(answers(app, main).empty());
      EXPECT_TRUE(pending_setup_view(app));
      EXPECT_FALSE(shared_guard()->chosen_setup);
      // This retry names no project, so it succeeds even in the last case, where the project's
      // organization is unusable.
      EXPECT_EQ(setup_outcome(choose(app)), "ok") << "the user may try again";
    });
  }

  // Two refusals that do not come from the choice itself: nothing was opened yet, and then the
  // shared state is poisoned. Poisoning follows open_setup, so a set-up does exist and the
  // different message can only come from the state.
  run([&](HeadlessApp& app, HeadlessWindow& main) {
    EXPECT_EQ(setup_outcome(choose(app)), "Original setup unavailable");
    open_setup(app);
    poison(*state_->shared);
    EXPECT_EQ(setup_outcome(choose(app)), "Native setup unavailable");
    EXPECT_FALSE(pending_setup_view(app));
    EXPECT_TRUE(answers(app, main).empty());
  });
}

TEST_F(SetupTest, ACancelAnswersThePageOnceAndKeepsAnEarlierChoice) {
  run([&](HeadlessApp& app, HeadlessWindow& main) {
    // A choice from an earlier set-up, placed directly, which the cancel below must leave as it
    // is.
    shared_guard()->chosen_setup = project_scope();
    open_setup(app);
    // A cancel that takes effect still returns an error to its caller. The message tells it apart
    // from the second cancel, which finds no set-up left.
    EXPECT_EQ(setup_outcome(cancel(app)), "Explicit original setup required");
    EXPECT_EQ(setup_outcome(cancel(app)), "Original setup unavailable");
    EXPECT_EQ(setup_outcome(choose(app)), "Original setup unavailable");
    EXPECT_EQ(text_of(answers(app, main)),
              text_of(json::Value::array({refusal("Recording setup cancelled or expired")})));
    EXPECT_TRUE(flat_scope_eq(*shared_guard()->chosen_setup, project_scope()));
  });
}

TEST_F(SetupTest, TheSetupLastsExactlyItsLifetime) {
  // At exactly the lifetime the set-up is still there to be shown and chosen.
  run([&](HeadlessApp& app, HeadlessWindow& main) {
    open_setup(app);
    // The limit is inclusive: with exactly setup_lifetime elapsed the set-up is still pending, and
    // one nanosecond more, as in the runs below, expires it.
    os_->fake_clock().advance(setup_lifetime);
    check_setup_expiry(app);
    auto view = pending_setup_view(app);
    ASSERT_TRUE(view);
    EXPECT_EQ(text_of(*view), text_of(json::Value{
                                  {"actorId", actor_uuid}, {"id", setup_id}, {"personalDefault", true},
                                  {"projects", two_projects()}}));
    EXPECT_TRUE(answers(app, main).empty());
    EXPECT_EQ(setup_outcome(choose(app)), "ok");
  });

  // A moment later, the next page read or view answers it as expired, once.
  for (const bool by_view : {false, true}) {
    // Either path must notice the expiry by itself and send the refusal, so each is tried as the
    // first to look.
    SCOPED_TRACE(by_view ? "found by the view" : "found by the page read");
    run([&](HeadlessApp& app, HeadlessWindow& main) {
      open_setup(app);
      os_->fake_clock().advance(setup_lifetime + 1ns);
      if (by_view) {
        EXPECT_FALSE(pending_setup_view(app));
      } else {
        check_setup_expiry(app);
      }
      // By now the set-up is gone whichever path found it, so these repeated calls must add no
      // answer.
      check_setup_expiry(app);
      EXPECT_FALSE(pending_setup_view(app));
      EXPECT_EQ(setup_outcome(choose(app)), "Original setup unavailable");
      EXPECT_EQ(text_of(answers(app, main)), text_of(json::Value::array({refusal("Recording setup expired")})));
      EXPECT_FALSE(shared_guard()->chosen_setup);
    });
  }

  // A choice that comes first after the lifetime cancels it instead.
  run([&](HeadlessApp& app, HeadlessWindow& main) {
    open_setup(app);
    os_->fake_clock().advance(setup_lifetime + 1s);
    // The project is a valid one, yet the late choice ends as a cancel does, with the same error
    // and the same refusal to the page. That wording differs from the plain "Recording setup
    // expired" of the two paths above.
    EXPECT_EQ(setup_outcome(choose(app, std::string(project_uuid))), "Explicit original setup required");
    check_setup_expiry(app);
    EXPECT_EQ(text_of(answers(app, main)),
              text_of(json::Value::array({refusal("Recording setup cancelled or expired")})));
    EXPECT_FALSE(shared_guard()->chosen_setup);
  });
}

TEST_F(SetupTest, RacingChoicesCancelsAndExpiryAnswerOnce) {
  run([&](HeadlessApp& app, HeadlessWindow& main) {
    open_setup(app);
    // At exactly the lifetime the set-up can still be chosen, so the choices have a real chance to
    // win while the expiry checks run beside them.
    os_->fake_clock().advance(setup_lifetime);
    std::atomic<int> succeeded{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
      // i is captured by value because the loop changes it while threads run; the rest may be
      // references since every thread is joined before the run ends. Of the eight, 0, 1, 4 and 5
      // choose, 2 and 6 cancel, 3 and 7 check expiry.
      threads.emplace_back([&, i] {
        if (i % 4 == 3) {
          check_setup_expiry(app);
        } else if (prepare_recording_setup(app, setup_id, actor_uuid, std::nullopt, i % 4 != 2)) {
          ++succeeded;
        }
      });
    }
    for (auto& thread : threads) thread.join();
    // Zero is a valid result: if a cancel takes the set-up first, it reports an error itself and
    // every choice then finds nothing.
    EXPECT_LE(succeeded.load(), 1);
    // Joining the threads does not mean the answer has reached the window, so this waits for the
    // first one before counting.
    EXPECT_TRUE(until(app, [&] { return !scripts(main, capture_ack_prefix).empty(); }));
    EXPECT_EQ(answers(app, main).size(), 1u);
    EXPECT_FALSE(shared_guard()->pending_setup);
  });
}

}  // namespace
}  // namespace qm::capture::testing
