// The overlay page's command through the real bridge gate and dispatcher:
// who may call it, how strictly its Input is read, and what each request does.
#include <limits>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "overlay/origin.hpp"
#include "overlay/overlay_command.hpp"
#include "overlay/overlay_fixture.hpp"

namespace qm::overlay::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Sends JSON to tarn_overlay_command as the bridge would and compares the reply text, with
// error_of turning a success into "(ok) " plus its JSON. The window's address has to be set before
// a call, because it decides together with the window label whether the call is served. A resize
// leaves its size in the State, a snapshot request reads what the last applied page read left
// there, and other controls travel to window `main` and are answered by an ack in a later read.
// Two tests need no session and check the address rule and the setup match as plain functions.
constexpr const char* overlay_page = "quillmar-asset://localhost/tarn-overlay.html";
// The refusal for a call that passed the bridge but comes from the wrong local page or carries
// another version; calls stopped earlier say "not allowed" instead.
constexpr const char* caller_text = "This control belongs to the local Tarn overlay.";
// Compared as a prefix, so the detail that follows for each bad field is left open.
constexpr const char* argument_error = "invalid args `input` for command `tarn_overlay_command`";

// Takes the arguments as raw text so that a test can send what a Json value cannot hold, such as a
// repeated key. The callback shares ownership of the slot, which therefore outlives this function;
// it stays empty until the loop delivers the reply.
Session::Slot call_text(Session& s, const std::string& args, const std::string& label = "tarn-overlay") {
  auto slot = std::make_shared<std::optional<Result<Json>>>();
  s.app().invoke_text(label, "tarn_overlay_command", args, [slot](Result<Json> reply) { *slot = std::move(reply); });
  return slot;
}

// Wraps the input under the key `input` and pumps the loop until the reply is there. Do not use it
// for a control that needs an ack the test has yet to apply: it would wait until the time limit.
Result<Json> call(Session& s, const Json& input, const std::string& label = "tarn-overlay") {
  return s.wait(call_text(s, Json{{"input", input}}.dump(), label));
}

// Copies both numbers under one lock, so they belong to the same resize. Before the first accepted
// resize they are 0 and 0.
std::pair<double, double> requested_size(Session& s) {
  auto inner = s.state().inner.lock();
  return {inner->requested_width, inner->requested_height};
}

TEST(OverlayPageUrl, OnlyTheEmbeddedPageOnTheLocalOrigin) {
  struct Case {
    const char* url;
    bool overlay;
  };
  // The scheme is compared without regard to case, host and path exactly. Query and fragment are
  // ignored, while a port, a user name, a doubled slash or a trailing slash makes it another
  // address.
  for (const auto& c : std::vector<Case>{
           {"quillmar-asset://localhost/tarn-overlay.html", true},
           {"quillmar-asset://localhost/tarn-overlay.html?x=1#top", true},
           {"QUILLMAR-ASSET://localhost/tarn-overlay.html", true},
           // The engine keeps the host of a scheme other than http(s) as written: another origin.
           {"quillmar-asset://LOCALHOST/tarn-overlay.html", false},
           {"quillmar-asset://localhost/Tarn-overlay.html", false},
           {"quillmar-asset://localhost/tarn-overlay.html/", false},
           {"quillmar-asset://localhost//tarn-overlay.html", false},
           {"quillmar-asset://localhost/index.html", false},
           {"quillmar-asset://localhost.evil/tarn-overlay.html", false},
           {"quillmar-asset://localhost:80/tarn-overlay.html", false},
           {"quillmar-asset://user@localhost/tarn-overlay.html", false},
           {"https://localhost/tarn-overlay.html", false},
           {"https://www.quillmar.example/tarn-overlay.html", false},
           {"about:blank", false},
           {"", false},
       }) {
    EXPECT_EQ(is_overlay_page_address(c.url), c.overlay) << c.url;
  }
}

TEST_F(OverlayTest, OnlyTheOverlayPageInItsWindowWithVersionOneIsServed) {
  struct Case {
    const char* label;
    std::string url;
    Json version;
    std::string refusal;  // empty: served
  };
  // The last three cases are stopped by address or label even though their version is 1. The
  // middle three pass that gate and are refused for their version or their page, with the other
  // text.
  const std::vector<Case> cases = {
      {"tarn-overlay", overlay_page, 1, ""},
      {"tarn-overlay", std::string(overlay_page) + "?from=test", 1, ""},
      {"tarn-overlay", overlay_page, 2, caller_text},
      {"tarn-overlay", overlay_page, 0, caller_text},
      {"tarn-overlay", "quillmar-asset://localhost/index.html", 1, caller_text},
      {"tarn-overlay", "", 1, "not allowed"},
      {"tarn-overlay", www_url(), 1, "not allowed"},
      {"main", overlay_page, 1, "not allowed"},
  };
  run([&](Session& s) {
    for (const auto& c : cases) {
      s.app().headless_window(c.label)->set_url(c.url);
      auto reply = call(s, {{"version", c.version}, {"command", "snapshot"}}, c.label);
      if (c.refusal.empty()) {
        // The snapshot is null because no page read has been applied in this session.
        EXPECT_EQ(error_of(reply), "(ok) {\"ok\":true,\"snapshot\":null}") << c.label << " " << c.url;
      } else {
        EXPECT_THAT(error_of(reply), HasSubstr(c.refusal)) << c.label << " " << c.url;
      }
      // Takes the address away again, so that no later case is served on one left over from this
      // case.
      s.app().headless_window(c.label)->set_url("");
    }
  });
}

TEST_F(OverlayTest, MalformedInputIsRefusedBeforeAnythingChanges) {
  // Apart from the two last entries and those about a missing or wrong command, each is a valid
  // 300 by 100 resize with one thing wrong. Version 257 is there because it would become 1 if it
  // were cut to eight bits; 1.0 is refused because the version has to be an integer.
  const std::vector<std::string> inputs = {
      R"({"version":1,"command":"window.resize","width":300,"height":100,"source":"page"})",
      R"({"version":1.0,"command":"window.resize","width":300,"height":100})",
      R"({"version":-1,"command":"window.resize","width":300,"height":100})",
      R"({"version":257,"command":"window.resize","width":300,"height":100})",
      R"({"version":"1","command":"window.resize","width":300,"height":100})",
      R"({"command":"window.resize","width":300,"height":100})",
      R"({"version":null,"command":"window.resize","width":300,"height":100})",
      R"({"version":1,"width":300,"height":100})",
      R"({"version":1,"command":7,"width":300,"height":100})",
      R"({"version":1,"command":"window.resize","width":"300","height":100})",
      R"({"version":1,"command":"window.resize","width":300,"height":true})",
      R"({"version":1,"command":"window.resize","width":300,"height":100,"controllerEpoch":-1})",
      R"({"version":1,"command":"window.resize","width":300,"height":100,"controllerEpoch":1.5})",
      R"({"version":1,"command":"window.resize","width":300,"height":100,"optIn":"true"})",
      R"({"version":1,"command":"window.resize","width":300,"height":100,"sessionId":5})",
      R"({"version":1,"command":"window.resize","width":300,"height":100,"projectId":{}})",
      R"([1,"window.resize"])",
      "null",
  };
  run([&](Session& s) {
    s.overlay().set_url(overlay_page);
    for (const auto& input : inputs) {
      // The input is pasted in as text, so 1.0 reaches the reader as written and "null" becomes an
      // explicit null input.
      auto reply = s.wait(call_text(s, R"({"input":)" + input + "}"));
      EXPECT_THAT(error_of(reply), StartsWith(argument_error)) << input;
    }
    EXPECT_THAT(error_of(s.wait(call_text(s, "{}"))), StartsWith(argument_error));
    // A repeated key never gets past the bridge's reader.
    auto repeated = s.wait(call_text(
        s, R"({"input":{"version":1,"command":"window.resize","width":300,"width":301,"height":100}})"));
    EXPECT_EQ(error_of(repeated), "The command arguments are not valid JSON.");
    // Had one of the refused resizes been carried out, the size would now be 300 by 100.
    EXPECT_EQ(requested_size(s), std::make_pair(0.0, 0.0));

    // Null is absent, and the largest epoch is a valid one.
    auto accepted = call(s, {{"version", 1}, {"command", "window.resize"}, {"width", 300}, {"height", 100},
                             {"sessionId", nullptr}, {"requestId", nullptr}, {"optIn", nullptr},
                             {"controllerEpoch", std::numeric_limits<std::uint64_t>::max()}});
    EXPECT_TRUE(accepted.ok()) << error_of(accepted);
  });
}

TEST_F(OverlayTest, ResizeTakesOnlyFiniteSizesWithinTheLimits) {
  struct Case {
    Json width;
    Json height;
    const char* outcome;
  };
  // The limits themselves are allowed: width 200 to 640 and height 56 to 720, fractions included.
  // Width is checked first, so 10 by 10 reports the width alone, and a null size counts as
  // invalid, not as "keep the old one".
  const std::vector<Case> cases = {
      {640, 56, "ok"},
      {200, 720, "ok"},
      {366.5, 72.25, "ok"},
      {640.5, 56, "Invalid Tarn width"},
      {199.9, 100, "Invalid Tarn width"},
      {nullptr, 100, "Invalid Tarn width"},
      {-300, 100, "Invalid Tarn width"},
      {1e308, 100, "Invalid Tarn width"},
      {300, 55.9, "Invalid Tarn height"},
      {300, 720.1, "Invalid Tarn height"},
      {300, nullptr, "Invalid Tarn height"},
      {10, 10, "Invalid Tarn width"},
  };
  run([&](Session& s) {
    s.overlay().set_url(overlay_page);
    for (const auto& c : cases) {
      // Taken anew for each case because accepted sizes stay: after the third case the State holds
      // 366.5 by 72.25, and the refusals that follow must leave exactly that.
      const auto before = requested_size(s);
      Json input = {{"version", 1}, {"command", "window.resize"}, {"width", c.width}, {"height", c.height}};
      auto reply = call(s, input);
      if (std::string(c.outcome) == "ok") {
        EXPECT_EQ(error_of(reply), "(ok) {\"ok\":true}") << input.dump();
        // Exact comparison of doubles works here, as 366.5 and 72.25 have exact binary forms.
        EXPECT_EQ(requested_size(s), std::make_pair(c.width.get<double>(), c.height.get<double>()));
      } else {
        EXPECT_EQ(error_of(reply), c.outcome) << input.dump();
        EXPECT_EQ(requested_size(s), before) << input.dump();
      }
    }
  });
}

TEST_F(OverlayTest, SnapshotIsTheLastAppliedReadsSnapshot) {
  run([](Session& s) {
    s.overlay().set_url(overlay_page);
    const Json ask = {{"version", 1}, {"command", "snapshot"}};
    EXPECT_EQ(error_of(call(s, ask)), "(ok) {\"ok\":true,\"snapshot\":null}");
    // The title holds markup to show that the command hands it back character for character,
    // without escaping or removing it.
    s.apply(page_read({{"snapshot", {{"version", 1}, {"mode", "ready"}, {"title", "<img src=x>"}}}}), 4);
    auto reply = call(s, ask);
    ASSERT_TRUE(reply.ok()) << error_of(reply);
    // The applier adds `sequence`, which is the revision given to apply, here 4.
    EXPECT_EQ(reply.value(), (Json{{"ok", true},
                                   {"snapshot", {{"version", 1}, {"mode", "ready"}, {"title", "<img src=x>"},
                                                 {"sequence", 4}}}}));
  });
}

TEST_F(OverlayTest, SetupAnswersNeedTheirIdsAndAPendingSetup) {
  struct Case {
    Json input;
    const char* refusal;
  };
  // The order of the checks shows in the refusals: first the request id, then the account, then
  // whether a setup is pending. A null actorId counts as a missing one.
  const std::vector<Case> cases = {
      {{{"command", "recording.setup.choose"}, {"actorId", "a-1"}, {"optIn", true}},
       "Choose the original recording setup"},
      {{{"command", "recording.setup.cancel"}, {"requestId", "s-1"}}, "Original setup account required"},
      {{{"command", "recording.setup.choose"}, {"requestId", "s-1"}, {"actorId", nullptr}},
       "Original setup account required"},
      // Nothing was asked: no set-up is pending.
      {{{"command", "recording.setup.choose"}, {"requestId", "s-1"}, {"actorId", "a-1"}, {"optIn", true}},
       "Recording setup expired"},
      {{{"command", "recording.setup.cancel"}, {"requestId", "s-1"}, {"actorId", "a-1"}}, "Recording setup expired"},
  };
  run([&](Session& s) {
    s.overlay().set_url(overlay_page);
    // Copied by value because the version is added to the input; without version 1 the call would
    // be refused before its ids are looked at.
    for (auto c : cases) {
      c.input["version"] = 1;
      EXPECT_EQ(error_of(call(s, c.input)), c.refusal) << c.input.dump();
    }
  });
}

TEST(SetupAnswer, MatchesOnlyThePendingSetupOfTheSameAccountOnBothPages) {
  const json::Value setup{{"id", "s-1"}, {"actorId", "a-1"}, {"personalDefault", true}, {"projects", nullptr}};
  // An id that is a number does not match, even when its digits equal the text of the request id.
  const json::Value numeric{{"id", 1}, {"actorId", "a-1"}};
  struct Case {
    // A reference, so the setups declared above must outlive the table.
    const json::Value& setup;
    const char* request_id;
    const char* actor_id;
    std::optional<std::string> page_actor;
    bool matches;
  };
  // Three things must agree: the pending setup's id, its account, and the account now shown by the
  // page. With no account on the page nothing matches, even if the answer fits the setup.
  for (const auto& c : std::vector<Case>{
           {setup, "s-1", "a-1", "a-1", true},
           {setup, "s-2", "a-1", "a-1", false},
           {setup, "s-1", "a-2", "a-2", false},
           {setup, "s-1", "a-1", "a-2", false},
           {setup, "s-1", "a-1", std::nullopt, false},
           {numeric, "1", "a-1", "a-1", false},
       }) {
    EXPECT_EQ(setup_answer_matches(c.setup, c.request_id, c.actor_id, c.page_actor), c.matches)
        << c.request_id << " " << c.actor_id << " " << c.page_actor.value_or("(none)");
  }
}

TEST_F(OverlayTest, OtherRequestsGoToTheControlsUnchanged) {
  run([](Session& s) {
    s.overlay().set_url(overlay_page);
    // The largest 64-bit value, 18446744073709551615, would lose digits on a path through a double
    // or a signed integer.
    const std::uint64_t epoch = std::numeric_limits<std::uint64_t>::max();
    // Uses call_text and not call, since the reply comes after the ack that is applied further
    // down.
    auto slot = call_text(s, Json{{"input",
                                   {{"version", 1}, {"command", "tarn.voice.mute"}, {"sessionId", "call-1"},
                                    {"controllerEpoch", epoch}, {"width", 1}, {"requestId", "ignored"}}}}
                                 .dump());
    // The id is made by the dispatcher, so the test has to read it from the sent command to build
    // an ack that matches.
    const std::string id = s.dispatched_id();
    const Json command = s.dispatched()[0];
    EXPECT_EQ(command["command"], "tarn.voice.mute");
    EXPECT_EQ(command["sessionId"], "call-1");
    EXPECT_EQ(command["controllerEpoch"], epoch);
    const Json ack = {{"id", id}, {"ok", false}, {"message", "Muting failed."}};
    s.apply(page_read({{"lastAck", ack}}), 1);
    auto reply = s.wait(slot);
    ASSERT_TRUE(reply.ok()) << error_of(reply);
    // A control that failed in the page is still a successful reply here: the ack comes back
    // whole, with its `ok` false and its message.
    EXPECT_EQ(reply.value(), ack);

    // Names are compared exactly: another case or a trailing space makes a known command an
    // unsupported one.
    for (const char* name : {"Snapshot", "tarn.unknown", "window.resize "}) {
      EXPECT_EQ(error_of(call(s, {{"version", 1}, {"command", name}})), "Unsupported Tarn control.") << name;
    }
  });
}

}  // namespace
}  // namespace qm::overlay::testing
