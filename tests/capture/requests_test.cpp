// The request handler's gates, in order, with their side effects on the
// gesture, the lease and the active binding; the host is a fake.
#include <gtest/gtest.h>

#include "capture/requests.hpp"
#include "capture_fixture.hpp"

namespace qm::capture::testing {
namespace {

using namespace std::chrono_literals;

// Runs decide_capture_request directly against a state with a fake host and a fake clock, with no
// application or window. Tests arrange the shared bookkeeping through set, call decide, and read
// the result from a snapshot copy.
class RequestsTest : public ::testing::Test {
 public:
  RequestsTest() { state_.host = host_; }

  Result<json::Value> decide(const Request& request) { return decide_capture_request(state_, clock_, request); }
  // Both pointers must change together: tests steer the fake through host_, while the handler
  // calls it through state_.host. A new fake per case drops recorded calls and refusals left by
  // the one before.
  void reset_host() {
    host_ = std::make_shared<FakeHost>();
    state_.host = host_;
  }
  // The bookkeeping as the handler left it.
  CaptureShared snapshot() { return *state_.shared->lock().value(); }
  // The lock is held while change runs, so the callback must not call set, snapshot or decide
  // itself. It also needs a lock that has not been poisoned.
  void set(const std::function<void(CaptureShared&)>& change) {
    auto guard = state_.shared->lock().value();
    change(*guard);
  }
  // The gesture is stamped with the fake clock's present time and the fixed start_intent, so it
  // ages only when a test advances the clock. Recording again replaces the earlier gesture.
  void record_gesture(std::string action, std::optional<RecordingBinding> binding = std::nullopt,
                      std::string actor = actor_uuid) {
    set([&](CaptureShared& s) {
      s.gesture = LocalGesture{start_intent, std::move(actor), std::move(action), std::move(binding), clock_.monotonic_now()};
    });
  }

  FakeClock clock_;
  std::shared_ptr<FakeHost> host_ = std::make_shared<FakeHost>();
  CaptureState state_;
};

// A payload that passes each allocate gate as long as the scope is well formed and equals the
// chosen set-up. Cases then spoil one part of it.
json::Value allocate_payload(const FlatScope& scope) {
  return json::Value{{"scope", scope_json(scope)}, {"scopeSha256", test_sha}, {"explicitUserGesture", true}};
}

TEST_F(RequestsTest, AllocateGatesInOrder) {
  struct Case {
    const char* name;
    // Runs after the set-up, the gesture and the request are in place, so a case can alter any of
    // the three just before the decision.
    std::function<void(RequestsTest&, Request&)> change;
    std::string expected;  // empty: allocated
    // Serves as both the chosen set-up and the scope in the payload, so a malformed scope still
    // matches the set-up and reaches the later check on its form.
    FlatScope scope = personal_scope();
  };
  // Covers age, account, action and intent alike: the caller isn't told which part of the gesture
  // failed to match.
  const std::string gesture_changed = "Original local recording gesture changed";
  // Given when the scope differs from the chosen set-up or from the request's actor, and when
  // explicitUserGesture is anything but a boolean true.
  const std::string explicit_start = "Original actor and explicit Start required";
  // Given for a hash or scope of the right type but the wrong form. A hash that is missing or not
  // a string is refused earlier, with a text of its own.
  const std::string scope_rule = "Explicit personal or exact project scope required";
  auto nothing = [](RequestsTest&, Request&) {};
  // The request and its gesture come from `actor`, as the scope does.
  auto as_actor = [](std::string actor) {
    // The loop has already recorded a gesture for actor_uuid, so it is recorded again for this
    // actor. Otherwise the gesture gate would refuse first and the id's form would never be looked
    // at.
    return [actor](RequestsTest& t, Request& r) {
      r.actor_id = actor;
      t.record_gesture("start", {}, actor);
    };
  };
  const std::string upper_actor = "0F8FAD5B-D9CB-469F-A165-70867728950E";
  // Differs from a valid id only in its last character, g, which is no hex digit.
  const std::string bad_actor = "0f8fad5b-d9cb-469f-a165-70867728950g";
  // Each refusal names the first gate that fails: the gesture, the scope's shape, the chosen
  // set-up with the explicit start, the hash and the scope's form, then the host. The age limit is
  // inclusive: 60 s passes and one nanosecond more does not. An organization of 19 digits passes,
  // while 20 digits, a sign, only zeros or an empty text do not. An empty project id isn't the
  // same as an absent one.
  const Case cases[] = {
      {"personal", nothing, ""},
      {"project, resource with prefix", nothing, "", project_scope("42")},
      {"project, resource equal to the project", nothing, "",
       FlatScope{actor_uuid, std::nullopt, project_uuid, std::string(project_uuid)}},
      {"upper-case hex in ids", as_actor(upper_actor), "", personal_scope(upper_actor)},
      {"no gesture", [](RequestsTest& t, Request&) { t.set([](CaptureShared& s) { s.gesture.reset(); }); },
       "Use the native recording control"},
      {"gesture exactly 60 s old", [](RequestsTest& t, Request&) { t.clock_.advance(60s); }, ""},
      {"gesture older than 60 s", [](RequestsTest& t, Request&) { t.clock_.advance(60s + 1ns); }, gesture_changed},
      {"gesture of another account", [](RequestsTest& t, Request&) { t.record_gesture("start", {}, other_uuid); },
       gesture_changed},
      {"gesture for resume", [](RequestsTest& t, Request&) { t.record_gesture("resume"); }, gesture_changed},
      {"no nativeIntentId", [](RequestsTest&, Request& r) { r.native_intent_id.reset(); }, gesture_changed},
      {"other nativeIntentId", [](RequestsTest&, Request& r) { r.native_intent_id = "other"; }, gesture_changed},
      {"scope with an extra key",
       [](RequestsTest&, Request& r) { r.payload["scope"]["name"] = "x"; }, "Exact original scope required"},
      {"scope of three elements",
       [](RequestsTest&, Request& r) { r.payload["scope"] = parse(R"(["a",null,null])"); },
       "Exact original scope required"},
      {"no chosen set-up", [](RequestsTest& t, Request&) { t.set([](CaptureShared& s) { s.chosen_setup.reset(); }); },
       explicit_start},
      {"chosen set-up differs in organization",
       [](RequestsTest& t, Request&) { t.set([](CaptureShared& s) { s.chosen_setup = project_scope("43"); }); },
       explicit_start, project_scope("42")},
      {"chosen project empty instead of absent",
       [](RequestsTest& t, Request&) { t.set([](CaptureShared& s) { s.chosen_setup->project_id = ""; }); },
       explicit_start},
      {"explicitUserGesture as a string",
       [](RequestsTest&, Request& r) { r.payload["explicitUserGesture"] = "true"; }, explicit_start},
      {"explicitUserGesture missing", [](RequestsTest&, Request& r) { r.payload.erase("explicitUserGesture"); },
       explicit_start},
      {"scope of another actor than the request",
       [](RequestsTest& t, Request& r) {
         r.actor_id = other_uuid;
         // The gesture is moved to the other account along with the request, so the gesture gate
         // passes and the refusal comes from the scope still naming the first actor.
         t.record_gesture("start", {}, other_uuid);
       },
       explicit_start},
      {"no scope hash", [](RequestsTest&, Request& r) { r.payload.erase("scopeSha256"); },
       "Original scope hash required"},
      {"scope hash as a number", [](RequestsTest&, Request& r) { r.payload["scopeSha256"] = 1; },
       "Original scope hash required"},
      {"scope hash of 63 digits", [](RequestsTest&, Request& r) { r.payload["scopeSha256"] = std::string(63, 'a'); },
       scope_rule},
      {"scope hash not hex", [](RequestsTest&, Request& r) { r.payload["scopeSha256"] = std::string(63, 'a') + "g"; },
       scope_rule},
      {"actor not a UUID", as_actor(bad_actor), scope_rule, personal_scope(bad_actor)},
      {"personal scope with a resource", nothing, scope_rule, FlatScope{actor_uuid, {}, {}, std::string(project_uuid)}},
      {"personal scope with an organization", nothing, scope_rule, FlatScope{actor_uuid, std::string("42"), {}, {}}},
      {"project without resource", nothing, scope_rule, FlatScope{actor_uuid, {}, std::string(project_uuid), {}}},
      {"project not a UUID", nothing, scope_rule, FlatScope{actor_uuid, {}, std::string("p"), std::string("p")}},
      {"resource of another project", nothing, scope_rule,
       FlatScope{actor_uuid, {}, std::string(project_uuid), std::string("project:") + other_uuid}},
      {"organization all zeros", nothing, scope_rule, project_scope("000")},
      {"organization with a minus sign", nothing, scope_rule, project_scope("-42")},
      {"organization of 20 digits", nothing, scope_rule, project_scope("12345678901234567890")},
      {"organization empty", nothing, scope_rule, project_scope("")},
      {"organization of 19 digits", nothing, "", project_scope("1234567890123456789")},
      {"host refuses", [](RequestsTest& t, Request&) { t.host_->refuse("A native recording already owns audio"); },
       "A native recording already owns audio"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset_host();
    set([&](CaptureShared& s) {
      // Starts from empty bookkeeping, so the lease and binding of an earlier allocated case can't
      // be mistaken for a result of this one.
      s = CaptureShared();
      s.chosen_setup = c.scope;
    });
    // Must come before the case's change, since the age cases advance the clock and count from
    // this moment.
    record_gesture("start");
    Request request = make_request("allocate", allocate_payload(c.scope));
    c.change(*this, request);

    auto answer = decide(request);
    const CaptureShared after = snapshot();
    EXPECT_FALSE(after.gesture) << "the gesture is used up whatever the outcome";
    if (c.expected.empty()) {
      ASSERT_TRUE(answer.ok()) << answer.error().message;
      EXPECT_EQ(text_of(answer.value()), std::string(R"({"sessionId":")") + session_uuid + "\"}");
      ASSERT_TRUE(after.lease && after.active_binding);
      // The lease keeps the intent of the gesture that allocated, which ties the later start to
      // the same control.
      EXPECT_EQ(after.lease->intent_id, start_intent);
      EXPECT_TRUE(binding_eq(after.lease->binding, binding_of(c.scope)));
      EXPECT_TRUE(binding_eq(*after.active_binding, binding_of(c.scope)));
      EXPECT_TRUE(after.chosen_setup) << "the chosen set-up stays";
    } else {
      EXPECT_EQ(outcome_of(answer), c.expected);
      // This holds for the host's refusal too, the last gate: lease and binding are written only
      // once the host has agreed.
      EXPECT_FALSE(after.lease);
      EXPECT_FALSE(after.active_binding);
    }
  }
}

TEST_F(RequestsTest, ARefusedAllocateUsesTheGestureUp) {
  set([](CaptureShared& s) { s.chosen_setup = personal_scope(); });
  record_gesture("start");
  Request request = make_request("allocate", allocate_payload(personal_scope()));
  request.payload["explicitUserGesture"] = false;
  EXPECT_EQ(outcome_of(decide(request)), "Original actor and explicit Start required");
  // The payload is now right, yet the answer is about the gesture: the first attempt consumed it,
  // so a corrected request needs a new press of the control.
  request.payload["explicitUserGesture"] = true;
  EXPECT_EQ(outcome_of(decide(request)), "Use the native recording control");
}

// Begins where a successful allocate ends, with an active binding and an unused lease for the same
// recording.
class BoundRequestsTest : public RequestsTest {
 public:
  BoundRequestsTest() {
    set([&](CaptureShared& s) {
      s.active_binding = binding_;
      s.lease = StartLease{start_intent, binding_};
    });
  }
  // Although declared below the constructor, this is initialised before the constructor's body
  // runs, so the body may already copy it.
  RecordingBinding binding_ = binding_of(personal_scope());
};

TEST_F(BoundRequestsTest, BindingGatesThenTheHostCall) {
  struct Case {
    const char* name;
    std::string type;
    std::function<void(BoundRequestsTest&, Request&)> change;
    std::string expected;  // "ok " + the host's answer, or the refusal
  };
  auto nothing = [](BoundRequestsTest&, Request&) {};
  // The binding is checked before the kind: an unknown kind with a good binding is unsupported,
  // but without one it is told that the binding is required. Missing or mistyped binding fields
  // give "required", well-formed ones that differ from the active binding give "changed". A scope
  // may also come as an array of four elements in field order. Extra keys are accepted in the
  // payload but not inside the scope. Resume needs a gesture for resume that names this very
  // recording.
  const Case cases[] = {
      {"pause", "pause", nothing, R"(ok {"host":"pause"})"},
      {"pause with an extra payload key", "pause", [](BoundRequestsTest&, Request& r) { r.payload["reason"] = "x"; },
       R"(ok {"host":"pause"})"},
      {"heartbeat", "heartbeat", nothing, R"(ok {"host":"heartbeat"})"},
      {"stop", "stop", nothing, R"(ok {"host":"stopped: Stopped by user"})"},
      {"interrupt", "interrupt", nothing, R"(ok {"host":"interrupted: Original Main interrupted recording"})"},
      {"scope in array form", "pause",
       [](BoundRequestsTest&, Request& r) { r.payload["scope"] = parse(std::string(R"([")") + actor_uuid + R"(",null,null,null])"); },
       R"(ok {"host":"pause"})"},
      {"scope with an extra key", "pause", [](BoundRequestsTest&, Request& r) { r.payload["scope"]["name"] = "x"; },
       "Original binding required"},
      {"no sessionId", "pause", [](BoundRequestsTest&, Request& r) { r.payload.erase("sessionId"); },
       "Original binding required"},
      {"scope hash as a number", "stop", [](BoundRequestsTest&, Request& r) { r.payload["scopeSha256"] = 7; },
       "Original binding required"},
      {"payload not an object", "stop", [](BoundRequestsTest&, Request& r) { r.payload = parse("[1]"); },
       "Original binding required"},
      {"other session", "stop",
       [](BoundRequestsTest&, Request& r) { r.payload["sessionId"] = "7c9e6679-7425-40de-944b-e07fc1f90ae7"; },
       "Original native recording binding changed"},
      {"other scope hash", "stop", [](BoundRequestsTest&, Request& r) { r.payload["scopeSha256"] = std::string(64, 'b'); },
       "Original native recording binding changed"},
      {"no active binding", "heartbeat",
       [](BoundRequestsTest& t, Request&) { t.set([](CaptureShared& s) { s.active_binding.reset(); }); },
       "Original native recording binding changed"},
      {"request of another account", "pause", [](BoundRequestsTest&, Request& r) { r.actor_id = other_uuid; },
       "Original recording actor changed"},
      {"unknown kind", "fetch", nothing, "Unsupported native recording request"},
      {"unknown kind without a binding", "fetch", [](BoundRequestsTest&, Request& r) { r.payload = nullptr; },
       "Original binding required"},
      {"resume without a gesture", "resume", nothing, "Use the native recording control"},
      {"resume", "resume", [](BoundRequestsTest& t, Request&) { t.record_gesture("resume", t.binding_); },
       R"(ok {"host":"resume"})"},
      {"resume with a gesture for no recording", "resume",
       [](BoundRequestsTest& t, Request&) { t.record_gesture("resume"); }, "Original local recording gesture changed"},
      {"resume with a start gesture", "resume",
       [](BoundRequestsTest& t, Request&) { t.record_gesture("start", t.binding_); },
       "Original local recording gesture changed"},
      {"host refuses", "pause",
       [](BoundRequestsTest& t, Request&) { t.host_->refuse("Original recording binding changed"); },
       "Original recording binding changed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset_host();
    set([&](CaptureShared& s) {
      // Gesture and binding are put back because cases record the one and clear the other. The
      // lease set by the fixture needs no renewal, as no kind in this table may touch it.
      s.gesture.reset();
      s.active_binding = binding_;
    });
    Request request = make_request(c.type, binding_payload(binding_));
    c.change(*this, request);
    EXPECT_EQ(outcome_of(decide(request)), c.expected);
    const CaptureShared after = snapshot();
    // In the resume cases a gesture was recorded and must be consumed even when it didn't fit.
    EXPECT_FALSE(after.gesture);
    EXPECT_TRUE(after.lease) << "only start uses the lease";
  }
}

// Builds a start request that passes both gates for the given binding: the server's readiness
// message repeats session, actor, hash and scope, and the two flags are true. The cases below each
// spoil or drop one part.
json::Value start_payload(const RecordingBinding& binding) {
  json::Value payload = binding_payload(binding);
  // The scope decides the resource: with a project id it is that project, without one it is
  // general with a null id.
  json::Value resource = binding.scope.project_id
                             ? json::Value{{"type", "project"}, {"id", *binding.scope.project_id}}
                             : json::Value{{"type", "general"}, {"id", nullptr}};
  payload["serverReady"] = json::Value{{"type", "meeting_capture_ready"},
                                       {"session_id", binding.session_id},
                                       {"actor_id", binding.scope.actor_id},
                                       {"scope_sha256", binding.scope_sha256},
                                       {"resource", resource},
                                       {"organization_id", nullptr}};
  // Null stands for no organization and is replaced only when the scope has one.
  if (binding.scope.organization_id) payload["serverReady"]["organization_id"] = *binding.scope.organization_id;
  payload["providerSetupComplete"] = true;
  payload["explicitUserGesture"] = true;
  return payload;
}

TEST_F(BoundRequestsTest, StartNeedsTheLeaseAndBothReadinessGates) {
  struct Case {
    const char* name;
    FlatScope scope;
    std::function<void(json::Value&)> change;
    bool started;
  };
  auto nothing = [](json::Value&) {};
  // Absent and null mean the same for the resource id and the organization, but an empty string is
  // a value and is refused where the scope has none. The organization may come as text or as a
  // whole number, so 42 matches "42", while 42.0 does not.
  const Case cases[] = {
      {"personal", personal_scope(), nothing, true},
      {"personal, no resource id key", personal_scope(), [](json::Value& p) { p["serverReady"]["resource"].erase("id"); },
       true},
      {"personal, no organization key", personal_scope(), [](json::Value& p) { p["serverReady"].erase("organization_id"); },
       true},
      {"project with organization", project_scope("42"), nothing, true},
      {"organization as a number", project_scope("42"), [](json::Value& p) { p["serverReady"]["organization_id"] = 42; },
       true},
      {"organization as a float", project_scope("42"),
       [](json::Value& p) { p["serverReady"]["organization_id"] = 42.0; }, false},
      {"organization where the scope has none", personal_scope(),
       [](json::Value& p) { p["serverReady"]["organization_id"] = "42"; }, false},
      {"no organization where the scope has one", project_scope("42"),
       [](json::Value& p) { p["serverReady"]["organization_id"] = nullptr; }, false},
      {"personal, empty resource id", personal_scope(), [](json::Value& p) { p["serverReady"]["resource"]["id"] = ""; },
       false},
      {"personal, project resource", personal_scope(),
       [](json::Value& p) { p["serverReady"]["resource"]["type"] = "project"; }, false},
      {"project, general resource", project_scope(),
       [](json::Value& p) { p["serverReady"]["resource"] = json::Value{{"type", "general"}, {"id", nullptr}}; }, false},
      {"project, other project id", project_scope(),
       [](json::Value& p) { p["serverReady"]["resource"]["id"] = other_uuid; }, false},
      {"wrong readiness type", personal_scope(), [](json::Value& p) { p["serverReady"]["type"] = "ready"; }, false},
      {"other session", personal_scope(), [](json::Value& p) { p["serverReady"]["session_id"] = other_uuid; }, false},
      {"other actor", personal_scope(), [](json::Value& p) { p["serverReady"]["actor_id"] = other_uuid; }, false},
      {"other scope hash", personal_scope(),
       [](json::Value& p) { p["serverReady"]["scope_sha256"] = std::string(64, 'b'); }, false},
      {"no readiness", personal_scope(), [](json::Value& p) { p.erase("serverReady"); }, false},
      {"readiness not an object", personal_scope(), [](json::Value& p) { p["serverReady"] = "ready"; }, false},
      {"provider set-up not done", personal_scope(), [](json::Value& p) { p["providerSetupComplete"] = false; }, false},
      {"gesture proof as a string", personal_scope(), [](json::Value& p) { p["explicitUserGesture"] = "true"; }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset_host();
    const RecordingBinding binding = binding_of(c.scope);
    set([&](CaptureShared& s) {
      s.active_binding = binding;
      // A start uses its lease up, so each case needs a new one, made for the same binding as the
      // request.
      s.lease = StartLease{start_intent, binding};
    });
    Request request = make_request("start", start_payload(binding));
    c.change(request.payload);
    auto answer = decide(request);
    EXPECT_FALSE(snapshot().lease) << "past the lease check the lease is used up";
    if (c.started) {
      EXPECT_EQ(outcome_of(answer), R"(ok {"host":"start"})");
      ASSERT_TRUE(host_->last_start);
      EXPECT_EQ(host_->last_start->actor_id, actor_uuid);
      EXPECT_EQ(host_->last_start->scope_sha256, test_sha);
      // The host gets the organization from the scope as text, also in the case where the
      // readiness message carried it as a number.
      EXPECT_EQ(host_->last_start->organization_id, c.scope.organization_id);
      EXPECT_EQ(host_->last_start->project_id, c.scope.project_id);
      EXPECT_TRUE(host_->last_start->provider_setup_complete && host_->last_start->explicit_user_gesture);
    } else {
      EXPECT_EQ(outcome_of(answer), "Both original authenticated readiness gates required");
      // The readiness gates come before the host, so a refused start must not have reached it at
      // all.
      EXPECT_TRUE(host_->calls().empty());
      // This second request is flawless and still fails, because the refused one has already taken
      // the lease. The user has to begin again from the control.
      EXPECT_EQ(outcome_of(decide(make_request("start", start_payload(binding)))), "Original local Start required");
    }
  }
}

TEST_F(BoundRequestsTest, AStartOfAnotherControlLeavesTheLeaseForTheRightOne) {
  Request wrong = make_request("start", start_payload(binding_));
  // Only the intent differs from the lease. Such a request is turned away before the lease is
  // taken, unlike one that fails at the readiness gates.
  wrong.native_intent_id = "native-start-2";
  EXPECT_EQ(outcome_of(decide(wrong)), "Original local Start required");
  // A missing intent must not match a lease that has one.
  Request none = wrong;
  none.native_intent_id.reset();
  EXPECT_EQ(outcome_of(decide(none)), "Original local Start required");
  EXPECT_TRUE(snapshot().lease);
  // The same lease still serves the control it belongs to, after two refused attempts.
  EXPECT_EQ(outcome_of(decide(make_request("start", start_payload(binding_)))), R"(ok {"host":"start"})");
}

// An absent intent is compared as an empty one, so it fits a lease whose intent is empty, and only
// such a lease.
TEST_F(BoundRequestsTest, ALeaseWithoutIntentMatchesARequestWithoutOne) {
  set([&](CaptureShared& s) { s.lease = StartLease{"", binding_}; });
  Request request = make_request("start", start_payload(binding_));
  request.native_intent_id.reset();
  EXPECT_EQ(outcome_of(decide(request)), R"(ok {"host":"start"})");
}

// A successful retire removes the lease along with the binding, so a start left over from the
// retired recording can't run.
TEST_F(BoundRequestsTest, RetireClearsTheBindingForEveryLaterRequest) {
  EXPECT_EQ(outcome_of(decide(make_request("retire", binding_payload(binding_)))), R"(ok {"host":"retire"})");
  const CaptureShared after = snapshot();
  EXPECT_FALSE(after.active_binding);
  EXPECT_FALSE(after.lease);
  // Start gets the binding text and not the one about the lease, which shows that the binding is
  // checked first. A second retire is refused in the same way.
  for (const char* type : {"retire", "heartbeat", "stop", "start"}) {
    EXPECT_EQ(outcome_of(decide(make_request(type, binding_payload(binding_)))),
              "Original native recording binding changed")
        << type;
  }
}

TEST_F(BoundRequestsTest, ARefusedRetireKeepsTheBinding) {
  // The binding is cleared only after the host has agreed. Clearing it earlier would leave a
  // recording the host still holds with no request able to reach it.
  host_->refuse("Original recording unavailable");
  EXPECT_EQ(outcome_of(decide(make_request("retire", binding_payload(binding_)))), "Original recording unavailable");
  EXPECT_TRUE(snapshot().active_binding);
}

TEST_F(BoundRequestsTest, RetireOfABindingNoLongerActiveLeavesTheNewOne) {
  const RecordingBinding newer = binding_of(personal_scope(), other_uuid);
  // The callback stands for another recording becoming active while the host is retiring the old
  // one. It takes the lock through set, so the handler must not hold that lock during the host
  // call.
  host_->on_retire = [&] {
    set([&](CaptureShared& s) { s.active_binding = newer; });
  };
  EXPECT_EQ(outcome_of(decide(make_request("retire", binding_payload(binding_)))), R"(ok {"host":"retire"})");
  ASSERT_TRUE(snapshot().active_binding);
  // After the host call the handler has to compare the active binding with the retired one before
  // clearing it. Clearing without a look would drop the newer recording.
  EXPECT_TRUE(binding_eq(*snapshot().active_binding, newer));
}

TEST_F(BoundRequestsTest, PoisonedLocksGiveTheirOwnTexts) {
  // The lock is still good when the request's binding is checked and is poisoned during the host
  // call, so the failure arises at the second locking, the one that clears the binding. That place
  // has its own text.
  host_->on_retire = [&] { poison(*state_.shared); };
  EXPECT_EQ(outcome_of(decide(make_request("retire", binding_payload(binding_)))), "Native owner unavailable");
  // From here on the first locking fails, before the payload or the kind is looked at: allocate
  // carries a payload of the wrong shape and fetch is unknown, yet each gets the lock's text.
  for (const char* type : {"allocate", "pause", "fetch"}) {
    EXPECT_EQ(outcome_of(decide(make_request(type, binding_payload(binding_)))), "Native recording owner unavailable")
        << type;
  }
}

TEST_F(RequestsTest, CapabilitiesNeedNoLockAndNoBinding) {
  // Poisoned at the start, so a capabilities request that touched the shared bookkeeping would
  // fail here instead of answering.
  poison(*state_.shared);
  EXPECT_EQ(outcome_of(decide(make_request("capabilities", nullptr))),
            R"(ok {"available":true,"microphone":true,"platform":"windows","reason":null,"systemAudio":true,"version":1})");
  // A helper error is not a refusal: the request still succeeds, with the three availability flags
  // false and the error's text as the reason.
  host_->helper_error = "Meeting capture requires Windows10 1809 or later";
  EXPECT_EQ(outcome_of(decide(make_request("capabilities", nullptr))),
            R"(ok {"available":false,"microphone":false,"platform":"windows","reason":"Meeting capture requires Windows10 1809 or later","systemAudio":false,"version":1})");
  // The byte 0xFF never occurs in valid UTF-8, so this reason can't be carried in the JSON answer
  // and the request is refused with a fixed text instead.
  host_->helper_error = "No helper at /opt/\xff";
  EXPECT_EQ(outcome_of(decide(make_request("capabilities", nullptr))), "Native availability unavailable");
}

}  // namespace
}  // namespace qm::capture::testing
