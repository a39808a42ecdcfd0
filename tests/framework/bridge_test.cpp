// The command bridge's gate, before the program's dispatcher.
#include <atomic>
#include <optional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "harness.hpp"

namespace qm::fw::headless::testing {
namespace {

using ::testing::HasSubstr;

// One row of the table below. The defaults describe a call that is admitted, so a row names only
// what it changes. Designated initializers must follow the order of declaration, which is why
// `refusal` stands before `args` in the rows.
struct Call {
  std::string label = "main";
  std::string command = "ping";
  bool top_frame = true;
  // No value and an empty string are different cases: the first sends the right key, the second
  // sends an empty one and is refused.
  std::optional<std::string> key = std::nullopt;  // the right one when empty
  std::string url = "https://app.quillmar.example/home#x";
  const char* refusal = nullptr;   // nullptr: admitted and answered
  std::string args = R"({"n":1})";  // as the page sent it
};

// Every row gets its own harness, two windows and a small access table, sends one call, and checks
// both the reply and whether the dispatcher ran. A refusal is matched as a part of the error text.
TEST(Bridge, AdmitsOnlyTopFrameCallsWithTheKeyThatTheTableAllows) {
  // The last two rows fix the order of the checks. Both send one byte more than the limit, but the
  // command missing from the table is refused as not allowed, so the table is consulted before the
  // size. `in_table_not_handled` passes the gate and fails only because the handler declines it.
  const Call cases[] = {
      {},
      {.top_frame = false, .refusal = "top frame only"},
      {.key = std::string("AAAAAAAAAAAAAAAAAAAA"), .refusal = "refused the call"},
      {.key = std::string(), .refusal = "refused the call"},
      {.label = "other", .refusal = "not allowed"},
      {.url = "http://app.quillmar.example/home", .refusal = "not allowed"},
      {.url = "https://app.quillmar.example:8443/", .refusal = "not allowed"},
      {.url = "https://evil.example/", .refusal = "not allowed"},
      {.command = "not_in_table", .refusal = "not allowed"},
      {.command = "in_table_not_handled", .refusal = "not found"},
      {.command = "plugin:dialog|save", .url = "quillmar-asset://localhost/index.html",
       .refusal = "dialog service is not available"},
      {.refusal = "not valid JSON", .args = R"({"n":)"},
      {.refusal = "not valid JSON", .args = R"({"n":1,"n":2})"},
      {.refusal = "larger than the 90 MiB", .args = std::string(max_call_args_bytes + 1, ' ')},
      {.command = "not_in_table", .refusal = "not allowed", .args = std::string(max_call_args_bytes + 1, ' ')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " from " + c.label + " at " + c.url);
    Harness h;
    // Window `other` has just a Local entry, so the https URL doesn't match it. The pattern for
    // `main` fixes scheme, host and port, which is what the http and 8443 rows test.
    h.access.allowed["ping"] = {{"main", AccessEntry::Kind::Remote, "https://app.quillmar.example/*"},
                                {"other", AccessEntry::Kind::Local, ""}};
    h.access.allowed["in_table_not_handled"] = {{"main", AccessEntry::Kind::Remote, "https://app.quillmar.example/*"}};
    // Lets the dialog row through the gate, so its error comes from the service that this harness
    // never adds, not from the table.
    h.access.allowed["plugin:dialog|save"] = {{"main", AccessEntry::Kind::Local, ""}};
    int handled = 0;
    h.run(
        [&](HeadlessApp& app) {
          // Both windows open at the same URL, so the row for `other` is refused for its label and
          // not because the window is missing.
          for (const char* label : {"main", "other"}) Harness::open(app, Harness::window(label))->set_url(c.url);
          std::optional<Result<nlohmann::json>> reply;
          // Sends the arguments as raw text; a parsed Json value could carry neither the cut-off
          // object nor the duplicate key of the table.
          app.invoke_text(c.label, c.command, c.args, [&](Result<nlohmann::json> r) { reply = std::move(r); },
                          c.top_frame, c.key);
          ASSERT_TRUE(app.pump_until([&] { return reply.has_value(); }, std::chrono::seconds(10)));
          if (c.refusal) {
            ASSERT_FALSE(reply->ok());
            EXPECT_THAT(reply->error().message, HasSubstr(c.refusal));
          } else {
            ASSERT_TRUE(reply->ok());
            // The 1 is the `n` of the default arguments, echoed by the handler, so this also shows
            // that the arguments arrived parsed.
            EXPECT_EQ(reply->value(), nlohmann::json({{"pong", 1}}));
          }
        },
        [&](AppBuilder& b) {
          b.invoke_handler([&](AppHandle&, Invocation& call) {
            // Returning false tells the bridge that nobody handles the command, which the page
            // sees as "not found". It comes before the count, so that row still expects 0.
            if (call.command != "ping") return false;
            ++handled;
            call.reply(nlohmann::json{{"pong", call.args["n"]}});
            return true;
          });
        });
    EXPECT_EQ(handled, c.refusal ? 0 : 1) << "the dispatcher runs only for admitted calls";
  }
}

// Arguments are parsed off the main thread, yet the dispatcher sees the calls
// of one window in the order they came: a big call first, a small one after.
TEST(Bridge, TheDispatcherSeesTheCallsOfAWindowInOrder) {
  Harness h;
  h.access.allowed["ping"] = {{"main", AccessEntry::Kind::Remote, "https://app.quillmar.example/*"}};
  std::vector<std::size_t> seen;
  // Atomic because, should the check ever fail, the write would come from a thread other than the
  // one that reads it.
  std::atomic<bool> dispatched_off_main{false};
  int replies = 0;
  h.run(
      [&](HeadlessApp& app) {
        Harness::open(app, Harness::window("main"))->set_url("https://app.quillmar.example/");
        // Its parse is long against the small call's in every build, so the small one, read on
        // another worker, would overtake it; 2 MiB takes about 3 s under the thread sanitizer on one core.
        const std::string big = "[" + std::string(1 << 20, ' ') + "\"" + std::string(1 << 20, 'x') + "\"]";
        // Both calls are sent before the loop is pumped again, so the second is already queued
        // behind the first one's long parse.
        for (std::string args : {big, std::string(R"(["y"])")}) {
          app.invoke_text("main", "ping", std::move(args), [&](Result<nlohmann::json>) { ++replies; });
        }
        ASSERT_TRUE(app.pump_until([&] { return replies == 2; }, std::chrono::seconds(60)));
      },
      [&](AppBuilder& b) {
        b.invoke_handler([&](AppHandle& app, Invocation& call) {
          if (!app.is_main_thread()) dispatched_off_main = true;
          // Records only the length of the string in the array. The padding spaces lie outside the
          // quotes and don't count: 1048576 for the big call, 1 for the small one.
          seen.push_back(call.args[0].get<std::string>().size());
          call.reply(nlohmann::json(true));
          return true;
        });
      });
  EXPECT_EQ(seen, (std::vector<std::size_t>{1u << 20, 1u}));
  EXPECT_FALSE(dispatched_off_main) << "the dispatcher runs on the main thread";
}

// The handler answers from a worker task, and twice, while the page callback must run on the main
// thread and just once. The URL the handler sees keeps its fragment, `#x`.
TEST(Bridge, RepliesOnceOnTheMainThreadWithTheCommittedUrl) {
  Harness h;
  h.access.allowed["ping"] = {{"main", AccessEntry::Kind::Remote, "https://app.quillmar.example/*"}};
  std::string seen_url;
  std::atomic<bool> replied_on_main{false};
  int replies = 0;
  h.run(
      [&](HeadlessApp& app) {
        Harness::open(app, Harness::window("main"))->set_url("https://app.quillmar.example/home#x");
        app.invoke("main", "ping", {{"n", 1}}, [&](Result<nlohmann::json>) {
          replied_on_main = app.is_main_thread();
          ++replies;
        });
        app.pump_until([&] { return replies > 0; }, std::chrono::seconds(10));
        // The condition never holds, so this pumps for the full 50 ms and gives a wrongly
        // delivered second reply the time to be counted.
        app.pump_until([] { return false; }, std::chrono::milliseconds(50));
      },
      [&](AppBuilder& b) {
        b.invoke_handler([&](AppHandle& app, Invocation& call) {
          seen_url = call.caller_url;
          // The Reply is moved out of the invocation so that it outlives the handler. Behind a
          // shared_ptr, the closure can be copied and still share that one Reply.
          app.runtime().spawn([reply = std::make_shared<Reply>(std::move(call.reply))] {
            (*reply)(nlohmann::json{{"pong", 1}});
            (*reply)(make_error("a second reply is ignored"));
          });
          return true;
        });
      });
  EXPECT_EQ(seen_url, "https://app.quillmar.example/home#x");
  EXPECT_TRUE(replied_on_main);
  EXPECT_EQ(replies, 1);
}

// A Reply that goes away without being called must send an error itself, or the page would wait
// forever. The cases drop it in two places: inside the invocation, and inside a task that ends
// without using it.
TEST(Bridge, AReplyDroppedUnansweredReachesThePageAsAnError) {
  const struct {
    const char* what;
    std::function<void(AppHandle&, Invocation&)> handle;
  } cases[] = {
      {"kept by the dispatcher, never answered", [](AppHandle&, Invocation&) {}},
      {"moved into a task that drops it",
       [](AppHandle& app, Invocation& call) {
         app.runtime().spawn([reply = std::make_shared<Reply>(std::move(call.reply))] {});
       }},
  };
  for (const auto& c : cases) {
    Harness h;
    h.access.allowed["ping"] = {{"main", AccessEntry::Kind::Remote, "https://app.quillmar.example/*"}};
    // A list instead of a single value, so that a second reply shows up in the size check.
    std::vector<Result<nlohmann::json>> replies;
    h.run(
        [&](HeadlessApp& app) {
          Harness::open(app, Harness::window("main"))->set_url("https://app.quillmar.example/");
          app.invoke("main", "ping", {}, [&](Result<nlohmann::json> r) { replies.push_back(std::move(r)); });
          ASSERT_TRUE(app.pump_until([&] { return !replies.empty(); }, std::chrono::seconds(10))) << c.what;
          // Goes on pumping after the first reply, so that a duplicate would be caught too.
          app.pump_until([] { return false; }, std::chrono::milliseconds(50));
        },
        [&](AppBuilder& b) {
          b.invoke_handler([&](AppHandle& app, Invocation& call) {
            c.handle(app, call);
            // Claims the command. With false the page would get the "not found" error instead of
            // the one for a dropped reply.
            return true;
          });
        });
    ASSERT_EQ(replies.size(), 1u) << c.what;
    ASSERT_FALSE(replies[0].ok()) << c.what;
    EXPECT_EQ(replies[0].error().message, Reply::dropped_text) << c.what;
  }
}

}  // namespace
}  // namespace qm::fw::headless::testing
