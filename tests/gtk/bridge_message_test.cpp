// What the bridge's native end accepts from its own end in the page. Only that
// script can post to the handler, but it relays what the page handed it.
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "framework/gtk/bridge.hpp"

namespace qm::fw::gtk_backend {
namespace {

// Gives raw message texts to parse_bridge_message and checks which alternative of its result comes
// back: a hello, a call, a refusal that still carries document and id, or junk. The split follows
// from whether an answer could be addressed: a bad call whose document and id read well is mostly
// refused, while a text without them can only be dropped. call_text supplies a good start of a
// call, so a case built with it varies just the later fields. Cases about the id or the document
// spell out the whole text.
const std::string doc = "0123456789abcdef0123456789abcdef";

// The given fields land before the closing brace, after a comma that is already there, so they
// must not start with one. The fixed id 7 is what the refusal checks below expect.
std::string call_text(const std::string& fields) {
  return R"({"kind":"call","doc":")" + doc + R"(","id":7,"key":"k",)" + fields + "}";
}

TEST(BridgeMessage, ReadsHellosAndCalls) {
  // The key contains a parenthesis followed by a quote, which would end a plain raw string early;
  // hence the x delimiter on the last piece.
  auto hello = parse_bridge_message(R"({"kind":"hello","doc":")" + doc + R"x(","key":"k-:)"})x");
  ASSERT_TRUE(std::holds_alternative<BridgeHello>(hello));
  EXPECT_EQ(std::get<BridgeHello>(hello).document, doc);
  EXPECT_EQ(std::get<BridgeHello>(hello).key, "k-:)");

  auto message = parse_bridge_message(call_text(R"("command":"echo","size":12,"topFrame":true)"));
  ASSERT_TRUE(std::holds_alternative<BridgeCall>(message));
  const auto& call = std::get<BridgeCall>(message);
  EXPECT_EQ(call.document, doc);
  EXPECT_EQ(call.id, 7u);
  EXPECT_EQ(call.key, "k");
  EXPECT_EQ(call.command, "echo");
  EXPECT_EQ(call.size, 12u);
  EXPECT_TRUE(call.top_frame);
}

TEST(BridgeMessage, AnswersMalformedCallsItCanTellApartAndDropsTheRest) {
  struct Case {
    std::string text;
    const char* outcome;  // "refusal" or "junk"
  };
  // The command alone is as long as the limit, so the JSON around it takes the message over. Such
  // a message is expected to be junk even though its document and id are in order.
  const std::string big_command(max_bridge_envelope_bytes, 'x');
  // The sizes -1, 2.0 and "2" are refusals because the size must be a plain non-negative integer.
  // The same slips in the id give junk, as does id 0. 9007199254740992 is 2^53, one more than the
  // largest integer JavaScript counts as safe. A repeated command is junk despite the good id, and
  // so is the document in capital hex digits.
  const Case cases[] = {
      {call_text(R"("command":"echo","size":2,"topFrame":true,"extra":1)"), "refusal"},
      {call_text(R"("command":"echo","size":2)"), "refusal"},
      {call_text(R"("command":"echo","size":2,"topFrame":"yes")"), "refusal"},
      {call_text(R"("command":1,"size":2,"topFrame":true)"), "refusal"},
      {call_text(R"("command":"echo","size":-1,"topFrame":true)"), "refusal"},
      {call_text(R"("command":"echo","size":2.0,"topFrame":true)"), "refusal"},
      {call_text(R"("command":"echo","size":"2","topFrame":true)"), "refusal"},
      {call_text(R"("command":"echo","args":"{}","size":2,"topFrame":true)"), "refusal"},
      {"", "junk"},
      {"not json", "junk"},
      {R"(["call"])", "junk"},
      {call_text(R"("command":")" + big_command + R"(","size":2,"topFrame":true)"), "junk"},
      {call_text(R"("command":"echo","size":2,"topFrame":true,"command":"other")"), "junk"},
      {R"({"kind":"call","doc":")" + doc + R"(","id":0,"key":"k","command":"e","size":2,"topFrame":true})", "junk"},
      {R"({"kind":"call","doc":")" + doc + R"(","id":-1,"key":"k","command":"e","size":2,"topFrame":true})", "junk"},
      {R"({"kind":"call","doc":")" + doc + R"(","id":1.0,"key":"k","command":"e","size":2,"topFrame":true})", "junk"},
      {R"({"kind":"call","doc":")" + doc + R"(","id":"1","key":"k","command":"e","size":2,"topFrame":true})", "junk"},
      {R"({"kind":"call","doc":")" + doc +
           R"(","id":9007199254740992,"key":"k","command":"e","size":2,"topFrame":true})",
       "junk"},
      {R"({"kind":"call","doc":"0123456789ABCDEF0123456789ABCDEF","id":1,"key":"k","command":"e","size":2,)"
       R"("topFrame":true})",
       "junk"},
      {R"({"kind":"call","id":1,"key":"k","command":"e","size":2,"topFrame":true})", "junk"},
      {R"({"kind":"part","doc":")" + doc + R"(","id":1,"last":true,"text":"{}"})", "junk"},
      {R"({"kind":"hello","doc":")" + doc + R"(","key":"k","extra":true})", "junk"},
      {R"({"kind":"hello","doc":")" + doc + R"("})", "junk"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto message = parse_bridge_message(c.text);
    // Wrapped in std::string so that the text is compared and not the two pointers.
    if (std::string(c.outcome) == "refusal") {
      ASSERT_TRUE(std::holds_alternative<BridgeRefusal>(message));
      EXPECT_EQ(std::get<BridgeRefusal>(message).document, doc);
      EXPECT_EQ(std::get<BridgeRefusal>(message).id, 7u);
    } else {
      EXPECT_TRUE(std::holds_alternative<BridgeJunk>(message));
    }
  }
}

}  // namespace
}  // namespace qm::fw::gtk_backend
