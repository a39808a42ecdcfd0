// What one window's native end of the bridge does with the messages of its
// world: calls of the committed document go through the gate on their
// envelope, and only admitted ones have their arguments pulled, one call at a
// time, in the order they came.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/gtk/bridge_endpoint.hpp"

namespace qm::fw::gtk_backend {
namespace {

// Ids of 32 hex digits, one for each document; the log shortens them to "a" and "b".
const std::string doc_a = "0123456789abcdef0123456789abcdef";
const std::string doc_b = "fedcba9876543210fedcba9876543210";

// The default key is the one the fixture gives its endpoint; another key makes the hello count for
// nothing.
std::string hello(const std::string& doc, const std::string& key = "k") {
  return R"({"kind":"hello","doc":")" + doc + R"(","key":")" + key + R"("})";
}
// The envelope only claims a size and does not carry the arguments. The default 7 is the length of
// {"n":1}; a call that then sends the two bytes [] still runs, so a smaller total is accepted.
std::string call(const std::string& doc, int id, const std::string& command = "echo", std::size_t size = 7) {
  return R"({"kind":"call","doc":")" + doc + R"(","id":)" + std::to_string(id) + R"(,"key":"k","command":")" +
         command + R"(","size":)" + std::to_string(size) + R"(,"topFrame":true})";
}

// Records what the endpoint asks of its window; the gate refuses "refused"
// and anything over the size bound, as the application's does.
struct Sink final : BridgeSink {
  std::vector<std::string> log;
  std::vector<std::string> envelopes;
  Result<AdmittedCall> admit(const PageCallEnvelope& e) override {
    // Noted before the verdict, so a test can tell a call the gate refused from one that never
    // reached it.
    envelopes.push_back(e.window_label + " " + e.command + " " + e.key + " " + std::to_string(e.args_size) +
                        (e.top_frame ? " top" : " frame"));
    if (e.command == "refused") return make_error("not allowed");
    // A claim of exactly the bound is admitted; one byte more is refused.
    if (e.args_size > max_call_args_bytes) return make_error(oversize_text);
    return AdmittedCall{e.command, e.window_label, {}, "url"};
  }
  void pull(const std::string& doc, std::uint64_t id) override { log.push_back("pull " + tag(doc, id)); }
  void run(AdmittedCall c, std::string args, const std::string& doc, std::uint64_t id) override {
    log.push_back("run " + tag(doc, id) + " " + c.command + " " + args);
  }
  void refuse(const std::string& doc, std::uint64_t id, const Error& error) override {
    log.push_back("refuse " + tag(doc, id) + " " + error.message);
  }
  static std::string tag(const std::string& doc, std::uint64_t id) {
    return (doc == doc_a ? "a" : doc == doc_b ? "b" : "?") + std::to_string(id);
  }
  // Empties the log as it returns it, so each check sees only what happened since the one before.
  std::vector<std::string> take() { return std::exchange(log, {}); }
};

struct Fixture {
  CommittedPage page;
  Sink sink;
  BridgeEndpoint endpoint{"main", "k"};
  // A page is committed from the start, but the endpoint knows no document until a hello with the
  // right key arrives.
  Fixture() { page.load_committed("https://app.quillmar.example/"); }
  void text(const std::string& message) { endpoint.receive(message, page, sink); }
  // A part as the window hands it over: only when it is awaited.
  bool part(const std::string& doc, std::uint64_t id, std::string text, bool last) {
    // Keeps the rule that receive_part is called only for an awaited part; false tells the test
    // that the endpoint did not want it.
    if (!endpoint.awaits(doc, id)) return false;
    endpoint.receive_part(BridgePart{doc, id, last, std::move(text)}, page, sink);
    return true;
  }
};

TEST(BridgeEndpoint, PullsAdmittedCallsOneAtATimeInTheOrderTheyCame) {
  Fixture f;
  f.text(call(doc_a, 1));
  EXPECT_TRUE(f.sink.envelopes.empty()) << "no document before its hello";
  f.text(hello(doc_a, "wrong"));
  f.text(call(doc_a, 1));
  EXPECT_TRUE(f.sink.envelopes.empty()) << "a hello with the wrong key names nothing";

  f.text(hello(doc_a));
  f.text(call(doc_a, 1));
  f.text(call(doc_a, 2, "refused"));
  f.text(call(doc_a, 3));
  f.text(call(doc_b, 4));
  EXPECT_EQ(f.sink.envelopes, (std::vector<std::string>{"main echo k 7 top", "main refused k 7 top",
                                                        "main echo k 7 top"}))
      << "another document's call reaches no gate";
  // The gate is asked as each call arrives, so a2 is refused at once while a1 is still being
  // pulled. Only admitted calls have to queue.
  EXPECT_EQ(f.sink.take(), (std::vector<std::string>{"pull a1", "refuse a2 not allowed"}))
      << "the second admitted call waits for the first";

  EXPECT_FALSE(f.part(doc_a, 3, "{}", true)) << "not the call being pulled";
  EXPECT_FALSE(f.part(doc_b, 1, "{}", true)) << "not the document being pulled";
  EXPECT_TRUE(f.part(doc_a, 1, "{\"n\":", false));
  // A part that is not the last makes the endpoint pull the same call again. The texts are joined
  // in order: {"n": and then 1} give {"n":1}.
  EXPECT_EQ(f.sink.take(), std::vector<std::string>{"pull a1"});
  EXPECT_TRUE(f.part(doc_a, 1, "1}", true));
  // The finished call is run before the next one is pulled, which keeps the calls in order.
  EXPECT_EQ(f.sink.take(), (std::vector<std::string>{"run a1 echo {\"n\":1}", "pull a3"}));
  EXPECT_FALSE(f.part(doc_a, 1, "{}", true)) << "a part after the last";
  EXPECT_TRUE(f.part(doc_a, 3, "[]", true));
  EXPECT_EQ(f.sink.take(), std::vector<std::string>{"run a3 echo []"});
}

TEST(BridgeEndpoint, RefusesAnOversizedCallBeforeReadingItAndOneThatGrowsPastTheBound) {
  Fixture f;
  f.text(hello(doc_a));
  f.text(call(doc_a, 1, "echo", max_call_args_bytes + 1));
  // No pull comes before the refusal: the claimed size alone decides.
  EXPECT_EQ(f.sink.take(), std::vector<std::string>{"refuse a1 " + std::string(oversize_text)});
  EXPECT_FALSE(f.endpoint.awaits(doc_a, 1));

  // Its length in UTF-16 units claimed less than its UTF-8 bytes came to.
  f.text(call(doc_a, 2, "echo", max_call_args_bytes));
  f.text(call(doc_a, 3));
  EXPECT_EQ(f.sink.take(), std::vector<std::string>{"pull a2"});
  // Fills the bound exactly, which is still allowed, so another pull follows. The one byte after
  // it takes the total over.
  ASSERT_TRUE(f.part(doc_a, 2, std::string(max_call_args_bytes, ' '), false));
  EXPECT_EQ(f.sink.take(), std::vector<std::string>{"pull a2"});
  ASSERT_TRUE(f.part(doc_a, 2, "x", true));
  // A refusal in the middle of a pull also frees the queue, so call 3 gets its turn.
  EXPECT_EQ(f.sink.take(), (std::vector<std::string>{"refuse a2 " + std::string(oversize_text), "pull a3"}));
}

TEST(BridgeEndpoint, ANewDocumentDropsTheCallsOfTheOldOne) {
  Fixture f;
  f.text(hello(doc_a));
  f.text(call(doc_a, 1));
  f.text(call(doc_a, 2));
  EXPECT_EQ(f.sink.take(), std::vector<std::string>{"pull a1"});

  // The commit alone ends both the call being pulled and the one waiting, before the new document
  // has said hello.
  f.page.load_committed("https://app.quillmar.example/next");
  (void)f.part(doc_a, 1, "{}", false);
  // Whether the endpoint still awaits the part is left open here; either way nothing may reach the
  // sink.
  EXPECT_TRUE(f.sink.take().empty()) << "a part after the commit is dropped";
  EXPECT_FALSE(f.endpoint.awaits(doc_a, 1));
  f.text(hello(doc_b));
  f.text(call(doc_a, 3));
  // The old document used id 1 as well, so calls are told apart by document and id together.
  f.text(call(doc_b, 1));
  EXPECT_EQ(f.sink.take(), std::vector<std::string>{"pull b1"});
  // The old document's waiting call must not move up once the queue serves the new document.
  EXPECT_FALSE(f.endpoint.awaits(doc_a, 2));
  EXPECT_TRUE(f.part(doc_b, 1, "{}", true));
  EXPECT_EQ(f.sink.take(), std::vector<std::string>{"run b1 echo {}"});
}

}  // namespace
}  // namespace qm::fw::gtk_backend
