// The presentation exchange: what the page is told, what is read back, and
// the thread that does it every 750 ms.
#include <chrono>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "overlay/presentation_exchange.hpp"
#include "overlay/overlay_fixture.hpp"

namespace qm::overlay::testing {
namespace {

// Picks out the evaluations that read the page and leaves other scripts aside, in the order the
// window lists them. The entries are copies, so their ids and scripts stay usable while the list
// moves on.
std::vector<fw::headless::PendingEvaluation> reads_of(HeadlessWindow& main) {
  std::vector<fw::headless::PendingEvaluation> reads;
  for (auto& pending : main.pending_evaluations()) {
    if (pending.script.find("__quillmarTarnNativeRead") != std::string::npos) reads.push_back(pending);
  }
  return reads;
}

// The headless window writes a call out as "((argument)=>{BODY})(TEXT);".
constexpr std::string_view call_head = "((argument)=>{";

// Gives the text between the fixed head and the last "})(", so "((argument)=>{B})(T);" gives "B".
// A script of another form gives "not a call", which then shows up in the failed comparison.
std::string body_in(const std::string& script) {
  const auto end = script.rfind("})(");
  if (!script.starts_with(call_head) || end == std::string::npos) return "not a call";
  return script.substr(call_head.size(), end - call_head.size());
}

// The NativePresentation handed to a presentation call.
Json presentation_in(const std::string& script) {
  // The last "})(" marks where the argument starts, since the function body before it could
  // contain the same characters.
  const auto start = script.rfind("})(");
  if (start == std::string::npos || !script.ends_with(");")) return Json("unreadable");
  // The argument starts three characters after start, and the 5 taken off the length is those
  // three plus the closing ");". For 30 characters with start at 20, that is the five characters
  // from index 23.
  auto argument = json::read(script.substr(start + 3, script.size() - start - 5));
  // There are two layers: the argument is a JSON string, and the text in it is the JSON of the
  // presentation, which the page parses again.
  if (!argument || !argument.value().is_string()) return Json("unreadable");
  auto parsed = json::read(argument.value().get_ref<const std::string&>());
  return parsed ? parsed.value() : Json("unreadable");
}

TEST_F(OverlayTest, MainFrontFollowsFocusVisibilityAndThePanel) {
  run([](Session& s) {
    HeadlessWindow& main = s.main();
    HeadlessWindow& overlay = s.overlay();
    // Asks anew under the lock each time. The answer depends on earlier calls as well as on the
    // windows, so the order of the steps below is part of the test.
    auto front = [&] {
      auto inner = s.state().inner.lock();
      return presentation_flags(*inner, main, &overlay).main_front;
    };
    ASSERT_TRUE(main.show().ok() && main.set_focus().ok());
    EXPECT_TRUE(front());

    // Focus moves to the overlay (a failing focus read counts as unfocused).
    main.fail_always("is_focused", "no focus");
    ASSERT_TRUE(overlay.set_focus().ok());
    EXPECT_TRUE(front());
    // Asked twice on purpose: the answer has to hold on a repeated call while focus stays with the
    // overlay.
    EXPECT_TRUE(front());
    ASSERT_TRUE(main.minimize().ok());
    // A minimized main window is not in front, even with the overlay focused. The loss is
    // remembered: after unminimize the focus situation is the same as before, yet the answer stays
    // false.
    EXPECT_FALSE(front());
    ASSERT_TRUE(main.unminimize().ok());
    EXPECT_FALSE(front()) << "the overlay's focus alone does not bring it back";

    main.clear_failures();
    ASSERT_TRUE(main.set_focus().ok());  // minimizing took it away
    EXPECT_TRUE(front());
    // Main has the focus here, so only the saved frame can turn the answer to false.
    s.state().inner.lock()->saved_main_frame = SavedMainWindow{"chat"};
    EXPECT_FALSE(front()) << "window main serves as the chat panel";
    s.state().inner.lock()->saved_main_frame.reset();
    // A visibility that cannot be read counts as not visible.
    main.fail_always("is_visible", "gone");
    EXPECT_FALSE(front());
    main.clear_failures();
    // The overlay's focus does not matter while main has its own, so failing to read it changes
    // nothing.
    overlay.fail_always("is_focused", "gone");
    EXPECT_TRUE(front());
  });
}

// A call shows the native window unless callExpanded is the boolean true; the text "true" does not
// count. A recording or a conflict shows it without being wanted. In ready mode the wish decides,
// except that a saved frame of kind "call" hides it and one of kind "chat" does not.
TEST_F(OverlayTest, NativeVisibleFollowsModeWishAndCall) {
  struct Case {
    const char* mode;
    bool wanted;
    Json call_expanded;
    std::optional<std::string> saved_kind;
    bool visible;
  };
  const std::vector<Case> cases = {
      {"tarn_call", false, true, std::nullopt, false},
      {"tarn_call", false, false, std::nullopt, true},
      {"tarn_call", false, "true", std::nullopt, true},
      {"meeting_recording", false, nullptr, std::nullopt, true},
      {"conflict", false, nullptr, std::nullopt, true},
      {"ready", false, nullptr, std::nullopt, false},
      {"ready", true, nullptr, std::nullopt, true},
      {"ready", true, nullptr, "call", false},
      {"ready", true, nullptr, "chat", true},
  };
  run([&](Session& s) {
    // Main is shown and focused once for the whole table, so the cases differ only in the state
    // set below.
    ASSERT_TRUE(s.main().show().ok() && s.main().set_focus().ok());
    for (const auto& c : cases) {
      auto inner = s.state().inner.lock();
      inner->snapshot = Json{{"version", 1}, {"mode", c.mode}};
      inner->overlay_wanted = c.wanted;
      inner->presentation = {{"callExpanded", c.call_expanded}};
      // The session is shared by the cases, so the saved frame of the one before has to be removed
      // first.
      inner->saved_main_frame.reset();
      if (c.saved_kind) inner->saved_main_frame = SavedMainWindow{*c.saved_kind};
      EXPECT_EQ(presentation_flags(*inner, s.main(), &s.overlay()).native_visible, c.visible)
          << c.mode << " wanted " << c.wanted << " callExpanded " << c.call_expanded.dump() << " saved "
          << c.saved_kind.value_or("-");
    }
  });
}

TEST(PageStateText, BoundedParsedAndUnwrappedOnce) {
  const std::string pad_head = "{\"p\":\"", pad_tail = "\"}";
  // Fills the text to exactly the limit: 6 bytes of head, 2 of tail and, for a limit of 65,536,
  // 65,528 times x between them.
  const std::string at_limit = pad_head + std::string(page_state_limit - pad_head.size() - pad_tail.size(), 'x') + pad_tail;
  ASSERT_EQ(at_limit.size(), page_state_limit);
  EXPECT_TRUE(parse_page_state(at_limit));
  // The same text with one x more is still valid JSON, so only its length can make it fail.
  EXPECT_FALSE(parse_page_state(pad_head + std::string(page_state_limit - pad_head.size() - pad_tail.size() + 1, 'x') + pad_tail));

  struct Case {
    std::string text;
    std::optional<Json> value;
  };
  // A string result is parsed a second time and then left alone: the text with the inner "x" gives
  // the string x, which would not parse as JSON again. A repeated key is refused.
  for (const auto& c : std::vector<Case>{
           {"null", Json(nullptr)},
           {R"({"a":1})", Json{{"a", 1}}},
           {R"("{\"a\":1}")", Json{{"a", 1}}},
           {R"("\"x\"")", Json("x")},
           {"not json", std::nullopt},
           {R"("not json")", std::nullopt},
           {R"({"a":1,"a":2})", std::nullopt},
       }) {
    auto parsed = parse_page_state(c.text);
    // The optional is compared before the value because a JSON null is a valid result and differs
    // from having none.
    EXPECT_EQ(parsed.has_value(), c.value.has_value()) << c.text;
    if (parsed && c.value) {
      EXPECT_TRUE(json::exact_equal(*parsed, *c.value)) << c.text << " -> " << parsed->dump();
    }
  }
}

TEST(PageStateText, TheCompletionIsTheTextThePageWrote) {
  // Non-ASCII text counts in bytes: 65,536 of them are taken, one more is not.
  const std::string head = "{\"p\":\"", tail = "\"}", two_bytes = "\xc3\xa9";
  std::string at_limit = head;
  while (at_limit.size() + two_bytes.size() + tail.size() <= page_state_limit) at_limit += two_bytes;
  // The loop leaves at most one byte free. With 6 bytes of head, 2 of tail and a limit of 65,536
  // the pairs fit exactly, 32,764 of them, and this adds only the tail.
  at_limit += std::string(page_state_limit - at_limit.size() - tail.size(), 'x') + tail;
  ASSERT_EQ(at_limit.size(), page_state_limit);
  std::string over = at_limit;
  // One ASCII byte right after the head keeps both the JSON and the UTF-8 valid, so the text
  // differs from the accepted one in length alone.
  over.insert(head.size(), "x");

  struct Case {
    std::string completion;
    std::optional<Json> value;
  };
  // A completion is the JSON form of what the script returned, so a usable one is a JSON string. A
  // bare object, false or null is refused, while the string "null" gives a null value. The text at
  // the limit becomes 65,542 bytes here through quotes and escapes and is still taken: the limit
  // applies to the text inside.
  for (const auto& c : std::vector<Case>{
           {Json(R"({"a":1})").dump(), Json{{"a", 1}}},
           {Json("null").dump(), Json(nullptr)},
           {Json(Json(R"({"a":1})").dump()).dump(), Json{{"a", 1}}},
           {Json(at_limit).dump(), Json{{"p", at_limit.substr(head.size(), at_limit.size() - head.size() - tail.size())}}},
           {Json(over).dump(), std::nullopt},
           {"false", std::nullopt},
           {"null", std::nullopt},
           {R"({"a":1})", std::nullopt},
           {Json("not json").dump(), std::nullopt},
           {"not json", std::nullopt},
       }) {
    auto parsed = page_state_from_completion(c.completion);
    EXPECT_EQ(parsed.has_value(), c.value.has_value()) << c.completion.substr(0, 80);
    if (parsed && c.value) {
      EXPECT_TRUE(json::exact_equal(*parsed, *c.value)) << c.completion.substr(0, 80);
    }
  }
}

TEST_F(OverlayTest, ACycleSendsNothingToAnUntrustedPage) {
  run(
      [](Session& s) {
        // True means that the loop goes on: an untrusted page is passed over for this cycle,
        // without using up a revision.
        EXPECT_TRUE(presentation_cycle(s.app(), s.state()));
        EXPECT_TRUE(s.main().pending_evaluations().empty());
        EXPECT_EQ(s.state().revision_counter.load(), 0u);
      },
      "https://untrusted.example/app");
}

TEST_F(OverlayTest, ACycleReadsThePageAndAppliesWhatItReturns) {
  // Both values have to be set before run, because the session's window lifetime is built from
  // them: process id 8 and time 1500 give "8:1500".
  os_->set_process_id(8);
  os_->fake_clock().set_unix_time_ms(1500);
  run([](Session& s) {
    EXPECT_EQ(s.state().window_lifetime, "8:1500");
    ASSERT_TRUE(presentation_cycle(s.app(), s.state()));
    auto reads = reads_of(s.main());
    ASSERT_EQ(reads.size(), 1u);
    // The optional call lets a page without the presentation hook still be read. An undefined read
    // becomes null because JSON.stringify gives no text for undefined. The page counts UTF-16
    // units and the native side bytes, so 65,536 two-byte letters pass here and still exceed the
    // native limit.
    EXPECT_EQ(body_in(reads[0].script),
              "window.__quillmarTarnNativePresentation?.(JSON.parse(argument));"
              "const read=window.__quillmarTarnNativeRead?window.__quillmarTarnNativeRead():null;"
              "const text=JSON.stringify(read===undefined?null:read);"
              "return typeof text===\"string\"&&text.length<=65536?text:false;");
    EXPECT_EQ(presentation_in(reads[0].script), (Json{{"version", 1}, {"revision", 1}, {"windowLifetime", "8:1500"},
                                                      {"mainFront", true}, {"nativeVisible", false}}));

    // The page's false for a read over the bound changes nothing; the next
    // read, a JSON string in the text the page wrote, is applied.
    ASSERT_TRUE(s.main().answer(0, std::string("false")));
    // The answer is handled only when the application's loop runs, so the state is looked at after
    // this.
    s.app().pump();
    EXPECT_FALSE(s.state().inner.lock()->snapshot);
    ASSERT_TRUE(presentation_cycle(s.app(), s.state()));
    // Three layers of JSON: the read as text, that text as a JSON string, and the completion
    // around it. The first two are what the page may write.
    ASSERT_TRUE(s.main().answer(0, Json(Json(page_read().dump()).dump()).dump()));
    s.app().pump();
    auto inner = s.state().inner.lock();
    ASSERT_TRUE(inner->snapshot);
    EXPECT_EQ((*inner->snapshot)["sequence"], 2);
  });
}

TEST_F(OverlayTest, ACycleWithoutWindowMainStopsTheLoop) {
  run([](Session& s) {
    ASSERT_TRUE(s.main().close().ok());
    // False ends the loop, unlike the true for an untrusted page: a closed window main also sets
    // the stop request.
    EXPECT_FALSE(presentation_cycle(s.app(), s.state()));
    EXPECT_TRUE(s.state().presentation_stop.stop_requested());
  });
}

TEST_F(OverlayTest, TheThreadReadsEveryPeriodAndLateAnswersAreDropped) {
  run(
      [](Session& s) {
        ASSERT_TRUE(s.until([&] { return reads_of(s.main()).size() == 1; }));
        // The thread now waits out its period on the clock.
        ASSERT_TRUE(s.advance_when_waiting(1, presentation_period - std::chrono::milliseconds(1)));
        // Adds no time but waits until the thread sleeps again, so the unchanged count below is
        // taken at 749 of 750 ms.
        ASSERT_TRUE(s.advance_when_waiting(1, std::chrono::milliseconds(0)));
        EXPECT_EQ(reads_of(s.main()).size(), 1u);
        s.clock().advance(std::chrono::milliseconds(1));
        ASSERT_TRUE(s.until([&] { return reads_of(s.main()).size() == 2; }));
        auto reads = reads_of(s.main());
        EXPECT_EQ(presentation_in(reads[1].script)["revision"], 2);
        // Only the argument changes: the engine keeps one compiled body, not one per cycle.
        EXPECT_EQ(body_in(reads[1].script), presentation_body());
        EXPECT_EQ(body_in(reads[0].script), presentation_body());
        EXPECT_NE(reads[1].script, reads[0].script);

        // The newer read answers first; the older one, arriving after it, is dropped.
        ASSERT_TRUE(s.main().answer_id(reads[1].id, Json(page_read({{"actorId", "second"}}).dump()).dump()));
        // Both answers are in before the loop runs. The older read has revision 1 and comes after
        // revision 2, so applying it would put "first" back as the actor.
        ASSERT_TRUE(s.main().answer_id(reads[0].id, Json(page_read({{"actorId", "first"}}).dump()).dump()));
        s.app().pump();
        auto inner = s.state().inner.lock();
        EXPECT_EQ(inner->actor_id, "second");
        EXPECT_EQ((*inner->snapshot)["sequence"], 2);
      },
      www_url(), /*exchange=*/true);
}

TEST_F(OverlayTest, TheThreadEndsWithTheApplicationWithoutTheClockMoving) {
  // The body ends as soon as the thread sleeps on the clock, so the application is torn down in
  // the middle of a period.
  run([](Session& s) { ASSERT_TRUE(s.until([&] { return s.clock().waiters() == 1; })); }, www_url(),
      /*exchange=*/true);
  // The application and its state are gone: the sleep is woken, not left to its period.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The fake clock is not moved, so only a wake-up can remove the waiter. The ten seconds of real
  // time just keep a failing test from hanging.
  while (os_->fake_clock().waiters() > 0 && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(os_->fake_clock().waiters(), 0u);
}

TEST(UnixTime, AClockBefore1970ReadsAsZero) {
  FakeOs os(std::filesystem::temp_directory_path());
  os.fake_clock().set_unix_time_ms(-5);
  // The time is returned unsigned; without the floor at zero, -5 would turn into a number close to
  // 2^64.
  EXPECT_EQ(unix_time_ms(os.clock()), 0u);
  os.fake_clock().set_unix_time_ms(1500);
  EXPECT_EQ(unix_time_ms(os.clock()), 1500u);
}

}  // namespace
}  // namespace qm::overlay::testing
