// The command bridge in the real engine.
#include <cstdio>

#include "framework/page_call.hpp"
#include "harness.hpp"

namespace qm::fw::gtk_test {
namespace {

TEST_F(GtkBackend, TopFrameCallsSettleWithTheAnswerOfTheGateOrTheHandler) {
  use_test_commands();
  const int code = run([this](AppHandle& app) -> Result<void> {
    auto config = main_window();
    // Called at document start, before the bridge's own end may have started.
    config.initialization_scripts = {"window.earlyCall = window.__quillmarInvoke('echo', {early: true});"};
    auto window = app.create_window(std::move(config));
    if (!window) return window.error();
    drive([this, window = window.value()](AppHandle& app) {
      ASSERT_TRUE(wait_loaded(app, *window));
      const auto value = [](nlohmann::json v) { return nlohmann::json{{"value", std::move(v)}}; };
      const auto error = [](const char* message) { return nlohmann::json{{"error", message}}; };
      struct Case {
        std::string call;
        nlohmann::json outcome;
      };
      const std::vector<Case> cases = {
          {"window.earlyCall", value({{"early", true}})},
          // As JSON text: the page's own value has "__proto__" as a key, which the
          // result of an evaluation cannot carry.
          {R"(__quillmarInvoke('echo', {text: 'it\'s "q" \\ </script> \u2028 é 😀', list: [1, 2.5, null, true],
              proto: JSON.parse('{"__proto__": {"polluted": true}}')}).then(JSON.stringify))",
           value(R"({"list":[1,2.5,null,true],"proto":{"__proto__":{"polluted":true}},"text":"it's \"q\" \\ </script> )"
                 "\u2028 é 😀\"}")},
          {"__quillmarInvoke('echo')", value(nlohmann::json::object())},
          {"Promise.all([1, 2, 3, 4, 5, 6].map((i) => __quillmarInvoke('echo', {i})))",
           value(nlohmann::json::parse(R"([{"i":1},{"i":2},{"i":3},{"i":4},{"i":5},{"i":6}])"))},
          {"__quillmarInvoke('late')", value("late answer")},
          {"__quillmarInvoke('fail', {why: 'disk full'})", error("it failed: disk full")},
          {"__quillmarInvoke('refused')", error("Command refused not allowed for this window and page.")},
          {"__quillmarInvoke('unhandled')", error("Command unhandled not found.")},
          {"__quillmarInvoke('bad_utf8')", error("The command's answer cannot be sent to the page.")},
          {"__quillmarInvoke(42)", error("The command name must be a string.")},
          {"(() => { const a = {}; a.a = a; return __quillmarInvoke('echo', a); })()",
           error("The arguments cannot be sent as JSON.")},
          {"__quillmarInvoke('echo\\uD800')", error("The command bridge refused a malformed call.")},
          {"__quillmarInvoke('echo', {text: '\\uD800'})", error("The command arguments are not valid JSON.")},
      };
      for (std::size_t i = 0; i < cases.size(); ++i) {
        ASSERT_TRUE(start_page_call(app, *window, std::to_string(i), cases[i].call)) << cases[i].call;
      }
      for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(page_call_outcome(app, *window, std::to_string(i)), cases[i].outcome) << cases[i].call;
      }

      // The handler got the arguments type-exact, with the window and its committed URL.
      const std::string from = " from main at " + index_url;
      const auto invoked = invoked_->entries();
      ASSERT_FALSE(invoked.empty());
      EXPECT_EQ(invoked.front(), R"(echo {"early":true})" + from);
      EXPECT_TRUE(invoked_->contains(
          R"(echo {"list":[1,2.5,null,true],"proto":{"__proto__":{"polluted":true}},"text":"it's \"q\" \\ </script> )"
          "\u2028 é 😀\"}" + from));
      EXPECT_EQ(invoked.size(), 13u) << "early, text, empty, 6 in parallel, late, fail, unhandled, bad_utf8";
      for (const auto& entry : invoked) EXPECT_NE(entry.rfind("refused", 0), 0u) << "the gate refuses first";

      // The page can neither replace the function nor reach the handler, and
      // what it does to the globals later does not reach the bridge.
      EXPECT_EQ(evaluate_json(app, *window,
                              "(() => { const before = window.__quillmarInvoke;"
                              " window.__quillmarInvoke = () => 'swapped'; delete window.__quillmarInvoke;"
                              " let redefined = true;"
                              " try { Object.defineProperty(window, '__quillmarInvoke', {value: 1}); }"
                              " catch (e) { redefined = false; }"
                              " const d = Object.getOwnPropertyDescriptor(window, '__quillmarInvoke');"
                              " return {same: window.__quillmarInvoke === before, redefined, writable: d.writable,"
                              " configurable: d.configurable, polluted: ({}).polluted !== undefined,"
                              " handler: typeof (window.webkit && window.webkit.messageHandlers &&"
                              " window.webkit.messageHandlers.quillmarBridge)}; })()"),
                nlohmann::json({{"same", true},
                                {"redefined", false},
                                {"writable", false},
                                {"configurable", false},
                                {"polluted", false},
                                {"handler", "undefined"}}));
      ASSERT_TRUE(start_page_call(app, *window, "after-swap",
                                  "(JSON.parse = JSON.stringify = () => 'garbage',"
                                  " EventTarget.prototype.dispatchEvent = () => true,"
                                  " window.CustomEvent = function () {},"
                                  " __quillmarInvoke('echo', {after: 'swap'}))"));
      EXPECT_EQ(page_call_outcome(app, *window, "after-swap"), value({{"after", "swap"}}));
    });
    return {};
  });
  EXPECT_EQ(code, 7);
}

// A page's call of 100 MB is answered without holding the main loop: refused
// at the gate or by the size bound from its envelope, its text never read.
// An admitted call of 60 MB comes over in parts and is parsed on the runtime.
TEST_F(GtkBackend, BigCallsNeverHoldTheMainLoop) {
  use_test_commands();
  const int code = run([this](AppHandle& app) -> Result<void> {
    auto window = app.create_window(main_window());
    if (!window) return window.error();
    drive([this, window = window.value()](AppHandle& app) {
      ASSERT_TRUE(wait_loaded(app, *window));
      const auto error = [](const std::string& text) { return nlohmann::json{{"error", text}}; };
      struct Case {
        std::string call;
        nlohmann::json outcome;
      };
      const std::vector<Case> cases = {
          {"__quillmarInvoke('no_such_command', {s: 'A'.repeat(100e6)})",
           error("Command no_such_command not allowed for this window and page.")},
          {"__quillmarInvoke('echo', {s: 'A'.repeat(100e6)})", error(oversize_text)},
          {"__quillmarInvoke('length', {s: 'é'.repeat(30e6)})", nlohmann::json{{"value", 60000000}}},
      };
      for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].call);
        LoopWatch watch(app);
        ASSERT_TRUE(start_page_call(app, *window, std::to_string(i), cases[i].call));
        EXPECT_EQ(page_call_outcome(app, *window, std::to_string(i), 90s), cases[i].outcome);
        const long longest = watch.stop();
        std::printf("longest wait of the main loop during %s: %ld ms\n", cases[i].call.c_str(), longest);
        RecordProperty("longest_main_loop_wait_ms_" + std::to_string(i), static_cast<int>(longest));
      }
      EXPECT_TRUE(invoked_->entries().empty()) << "refused calls never reach the handler";
    });
    return {};
  });
  EXPECT_EQ(code, 7);
}

TEST_F(GtkBackend, NoFrameReachesTheCommandBridge) {
  use_test_commands();
  const std::string report = frame_report_script;
  // Same origin as the top frame, by URL and by srcdoc, and an opaque origin.
  pages_["/index.html"] = html(
      "<!doctype html><script>window.frames_seen = {};"
      " addEventListener('message', (e) => { frames_seen[e.data.name] = e.data; });</script>"
      "<iframe src=\"/frame.html\"></iframe>"
      "<iframe srcdoc=\"<script>const FRAME = 'srcdoc'; " + report + "</script>\"></iframe>"
      "<iframe src=\"data:text/html,<script>const FRAME = 'data'; " + report + "</script>\"></iframe>");
  // A call event of its own, in the shape the top frame's bridge takes, reaches nobody.
  pages_["/frame.html"] = html(
      "<!doctype html><script>document.dispatchEvent(new CustomEvent('quillmar-bridge-call', {cancelable: true,"
      " detail: JSON.stringify({id: 1, command: 'echo'}) + '\\n{\"forged\":true}'}));"
      "const FRAME = 'same-origin'; " + report + "</script>");
  const int code = run([this](AppHandle& app) -> Result<void> {
    auto window = app.create_window(main_window());
    if (!window) return window.error();
    drive([this, window = window.value()](AppHandle& app) {
      ASSERT_TRUE(wait_loaded(app, *window));
      nlohmann::json seen;
      ASSERT_TRUE(eventually([&] {
        seen = evaluate_json(app, *window, "window.frames_seen");
        return seen.is_object() && seen.size() == 3;
      })) << seen;
      for (const char* frame : {"same-origin", "srcdoc", "data"}) {
        SCOPED_TRACE(frame);
        EXPECT_EQ(seen[frame]["invoke"], "undefined");
        EXPECT_EQ(seen[frame]["handler"], "undefined");
      }
      EXPECT_EQ(seen["same-origin"]["origin"], "quillmar-asset://localhost");
      EXPECT_EQ(seen["srcdoc"]["origin"], "quillmar-asset://localhost");
      EXPECT_EQ(seen["data"]["origin"], "null");

      // Messages arrive in order: once the top frame's call is answered, an
      // earlier one from a frame would have reached the handler too.
      ASSERT_TRUE(start_page_call(app, *window, "top", "__quillmarInvoke('echo', {top: true})"));
      EXPECT_EQ(page_call_outcome(app, *window, "top"), nlohmann::json({{"value", {{"top", true}}}}));
      EXPECT_EQ(invoked_->entries(), std::vector<std::string>{R"(echo {"top":true} from main at )" + index_url});
    });
    return {};
  });
  EXPECT_EQ(code, 7);
}

TEST_F(GtkBackend, AReplyToAnEarlierDocumentSettlesNothingInTheNextOne) {
  use_test_commands();
  pages_["/second.html"] = html("<!doctype html><title>second</title>");
  const std::string second_url = "quillmar-asset://localhost/second.html";
  const int code = run([&, this](AppHandle& app) -> Result<void> {
    auto window = app.create_window(main_window());
    if (!window) return window.error();
    drive([&, this, window = window.value()](AppHandle& app) {
      ASSERT_TRUE(wait_loaded(app, *window));
      ASSERT_TRUE(start_page_call(app, *window, "old", "__quillmarInvoke('hold', {page: 'index'})"));
      ASSERT_TRUE(invoked_->wait_for(R"(hold {"page":"index"} from main at )" + index_url));

      ASSERT_TRUE(window->navigate(second_url));
      ASSERT_TRUE(wait_loaded(app, *window, second_url));
      EXPECT_TRUE(loads_->contains("committed " + second_url)) << "a new document is told as committed";
      // The new document numbers its calls afresh: this one has the held call's id.
      ASSERT_TRUE(start_page_call(app, *window, "new", "__quillmarInvoke('hold', {page: 'second'})"));
      ASSERT_TRUE(invoked_->wait_for(R"(hold {"page":"second"} from main at )" + second_url));

      // Answered in order: a reply that leaked into the new document would settle its call first.
      ASSERT_TRUE(app.post_to_main([held = held_] {
        ASSERT_EQ(held->size(), 2u);
        (*held)[0](nlohmann::json("for the index page"));
        (*held)[1](nlohmann::json("for the second page"));
      }));
      EXPECT_EQ(page_call_outcome(app, *window, "new"), nlohmann::json({{"value", "for the second page"}}));

      // Back on the first page (from the back-forward cache or loaded anew) the bridge works.
      EXPECT_EQ(evaluate_json(app, *window, "history.back(); 1"), 1);
      ASSERT_TRUE(wait_loaded(app, *window, index_url));
      ASSERT_TRUE(start_page_call(app, *window, "back", "__quillmarInvoke('echo', {back: true})"));
      EXPECT_EQ(page_call_outcome(app, *window, "back"), nlohmann::json({{"value", {{"back", true}}}}));
      EXPECT_EQ(evaluate_json(app, *window, "(window.__settled || {}).old || null"), nullptr);
    });
    return {};
  });
  EXPECT_EQ(code, 7);
}

}  // namespace
}  // namespace qm::fw::gtk_test
