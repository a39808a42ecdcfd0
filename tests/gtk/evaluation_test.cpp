// Script evaluation in the real engine.
#include "harness.hpp"

namespace qm::fw::gtk_test {
namespace {

// The body is a function of `argument`, which arrives as the exact text given.
TEST_F(GtkBackend, CallsHandTheArgumentOverAsText) {
  const int code = run([this](AppHandle& app) -> Result<void> {
    auto window = app.create_window(main_window());
    if (!window) return window.error();
    // A failed ASSERT in here returns from this lambda alone, not from the test, so the code after
    // run is still reached.
    drive([window = window.value()](AppHandle& app) {
      ASSERT_TRUE(wait_loaded(app, *window));
      const std::string text = R"({"a":"x\"y</script>\u00e9","n":41})";
      struct Case {
        std::string body;
        std::string argument;
        std::optional<nlohmann::json> value;  // nullopt: an error
      };
      // The nullptr here is a JSON null, the answer of a body that returns nothing, and differs
      // from nullopt, which expects an error. The second case parses the text in the page and
      // gives 41 + 1 = 42. An empty argument must still arrive as a string, not as undefined.
      const std::vector<Case> cases = {
          {"return argument;", text, text},
          {"return JSON.parse(argument).n + 1;", text, 42},
          {"return typeof argument;", "", "string"},
          {"return argument;", "\xc3\xa9\xe4\xb8\xad", "\xc3\xa9\xe4\xb8\xad"},
          {"window.__called = argument;", "kept", nullptr},
          {"throw new Error(argument);", "boom", std::nullopt},
      };
      for (const auto& c : cases) {
        // Shared with the callback, which may outlive this round of the loop if the wait gives up
        // first.
        auto slot = std::make_shared<Slot<Answer>>();
        // The returned result says only whether the call was taken on. A body that throws still
        // passes here and reports its error through the callback.
        ASSERT_TRUE(window->call_with_result(c.body, c.argument, [slot, &app](Result<std::string> json) {
          // The thread is noted inside the callback, since whoever waits on the slot could not
          // tell it afterwards.
          slot->set(Answer{std::move(json), app.is_main_thread()});
        }));
        auto answer = slot->wait();
        ASSERT_TRUE(answer) << c.body << ": no answer";
        EXPECT_TRUE(answer->on_main_thread) << c.body;
        if (c.value) {
          ASSERT_TRUE(answer->json) << c.body << ": " << answer->json.error().message;
          EXPECT_EQ(nlohmann::json::parse(answer->json.value()), *c.value) << c.body;
        } else {
          EXPECT_FALSE(answer->json) << c.body << " gave " << answer->json.value();
        }
      }
      // The assignment made by an earlier call is still there for a later evaluation, so bodies
      // work on the page's own window.
      EXPECT_EQ(evaluate_json(app, *window, "window.__called"), "kept");
      // The byte 0xff never occurs in valid UTF-8. Such an argument is turned down by the call
      // itself, so the empty callback has nothing to check.
      EXPECT_FALSE(window->call_with_result("return 1;", "\xff", [](Result<std::string>) {}));
    });
    return {};
  });
  EXPECT_EQ(code, 7);
}

TEST_F(GtkBackend, EvaluationsAnswerWithJsonOnTheMainThread) {
  const int code = run([this](AppHandle& app) -> Result<void> {
    auto window = app.create_window(main_window());
    if (!window) return window.error();
    drive([window = window.value()](AppHandle& app) {
      ASSERT_TRUE(wait_loaded(app, *window));
      struct Case {
        std::string script;
        std::optional<std::string> json;  // nullopt: an error
      };
      // Undefined has no JSON form and is answered as null. A DOM node and a promise are errors;
      // the promise is not awaited, though it is already resolved.
      const std::vector<Case> cases = {
          {"1+1", "2"},
          {"undefined", "null"},
          {"null", "null"},
          {"({a: [1, 'x'], b: {c: true}})", R"({"a":[1,"x"],"b":{"c":true}})"},
          {"throw new Error('boom')", std::nullopt},
          {"document.body", std::nullopt},
          {"Promise.resolve(1)", std::nullopt},
      };
      for (const auto& c : cases) {
        auto answer = evaluate(app, *window, c.script);
        ASSERT_TRUE(answer) << c.script << ": no answer";
        EXPECT_TRUE(answer->on_main_thread) << c.script;
        if (c.json) {
          ASSERT_TRUE(answer->json) << c.script << ": " << answer->json.error().message;
          // Key order is not kept once the first script message has reached the UI process.
          auto read = json::read(answer->json.value());
          ASSERT_TRUE(read) << c.script << " gave " << answer->json.value();
          EXPECT_TRUE(json::exact_equal(read.value(), json::read(*c.json).value()))
              << c.script << " gave " << answer->json.value();
        } else {
          EXPECT_FALSE(answer->json) << c.script << " gave " << answer->json.value();
        }
      }

      // Issued on the main thread: answered later, in order.
      auto order = std::make_shared<Log>();
      // Counts callbacks that ran before eval_with_result had returned. Callers may rely on this
      // staying 0, as a callback run from inside the call would meet their half-finished state.
      auto inline_calls = std::make_shared<std::atomic<int>>(0);
      // Everything is captured by value because the closure runs later, and its callbacks later
      // still.
      ASSERT_TRUE(app.post_to_main([window, order, inline_calls] {
        for (const char* script : {"'one'", "'two'", "'three'"}) {
          // One flag for each script, set right after the call returns. A callback that finds it
          // still false was run from within the call.
          auto returned = std::make_shared<bool>(false);
          (void)window->eval_with_result(script, [order, inline_calls, returned](Result<std::string> json) {
            if (!*returned) ++*inline_calls;
            order->add(json ? json.value() : json.error().message);
          });
          *returned = true;
        }
      }));
      // The inner quotes belong to the entry: the log holds JSON text, and the JSON of a string is
      // quoted. With the last answer in, the comparison below also shows that the other two came
      // first.
      ASSERT_TRUE(order->wait_for("\"three\""));
      EXPECT_EQ(order->entries(), (std::vector<std::string>{"\"one\"", "\"two\"", "\"three\""}));
      EXPECT_EQ(*inline_calls, 0);
    });
    return {};
  });
  EXPECT_EQ(code, 7);
}

TEST_F(GtkBackend, ClosingTheLastWindowDropsPendingEvaluationsAndExits) {
  auto called = std::make_shared<std::atomic<bool>>(false);
  // Watches the callback's captured state without keeping it alive, so that the end of the test
  // can tell whether the callback was destroyed or merely never called.
  std::weak_ptr<int> callback_state;
  const int code = run([&, this](AppHandle& app) -> Result<void> {
    auto window = app.create_window(main_window());
    if (!window) return window.error();
    drive(
        [&, window = window.value()](AppHandle& app) {
          ASSERT_TRUE(wait_loaded(app, *window));
          // Evaluation and close are issued in one closure on the main thread. Answers are
          // delivered on that thread too, so none can slip in between the two.
          ASSERT_TRUE(app.post_to_main([&, window] {
            // Once this closure is gone, the evaluation's callback holds the only strong
            // reference. The script keeps the page busy for 300 ms, so its answer is still pending
            // when the window closes.
            auto state = std::make_shared<int>(0);
            callback_state = state;
            (void)window->eval_with_result("(() => { const end = Date.now() + 300; while (Date.now() < end); return 1; })()",
                                           [state, called](Result<std::string>) { *called = true; });
            (void)window->close();
          }));
        },
        99);  // not expected: closing the last window exits with 0 first
    return {};
  });
  EXPECT_EQ(code, 0);
  EXPECT_FALSE(*called);
  // Expired means that the dropped callback was also freed and does not linger after the run.
  EXPECT_TRUE(callback_state.expired());
  // No exit is requested by the test in this order of events; code 0 comes from the last window
  // being destroyed.
  EXPECT_EQ(events_, (std::vector<std::string>{"Ready", "WindowCloseRequested:main", "WindowDestroyed:main",
                                               "ExitRequested:0", "Exit:0"}));
}

}  // namespace
}  // namespace qm::fw::gtk_test
