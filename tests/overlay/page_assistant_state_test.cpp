// Decoding a page read: what each key becomes when it is missing, null, of the
// wrong type or out of bounds, and that keys nobody reads change nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/json.hpp"
#include "overlay/page_assistant_state.hpp"

namespace qm::overlay::testing {
namespace {

using Json = json::Value;

// Feeds a table of page reads to decode_page_assistant_state and compares the outcome as JSON.
// Each decoded value is flattened by described, and each expected value starts from a default
// PageAssistantState with the case's few changes laid over it, so a key that wrongly influences
// another one fails the case too. Reads are mostly parsed from text by this helper, which keeps
// the difference between 1 and 1.0 that the version check depends on. The helper expects valid
// JSON, as it takes the value without looking for an error.
Json parse(const std::string& text) { return json::read(text).value(); }

// The decoded value as JSON, absent parts as null, acks and requests by id.
Json described(const PageAssistantState& page) {
  // Reducing the lists to ids lets a case check which entries survived and in what order; the
  // other fields of an entry are not compared.
  Json acks = Json::array();
  for (const auto& ack : page.command_acks) acks.push_back(ack.id);
  Json requests = Json::array();
  for (const auto& request : page.capture_requests) requests.push_back(request.request.id);
  // An absent part and a part that holds null both print as null, so no case here can tell these
  // two apart.
  return {{"snapshot", page.snapshot.value_or(nullptr)},
          {"actorId", page.actor_id ? Json(*page.actor_id) : Json(nullptr)},
          {"lastAck", page.last_ack ? page.last_ack->value : Json(nullptr)},
          {"commandAcks", acks},
          {"captureRequests", requests},
          {"nativeLayout", page.native_layout.value_or(nullptr)},
          {"nativeChatLayout", page.native_chat_layout},
          {"presentation", page.presentation}};
}

Json acks(std::size_t count) {
  Json list = Json::array();
  // Ids run from a0 to one below the count: acks(32) ends with a31.
  for (std::size_t i = 0; i < count; ++i) list.push_back({{"id", "a" + std::to_string(i)}, {"ok", true}});
  return list;
}

TEST(PageAssistantState, EachKeyDecodesOrReadsAsAbsent) {
  const std::string actor = "0f8fad5b-d9cb-469f-a165-70867728950e";
  // Taken from a default object instead of written out, so "nothing" means exactly what an
  // untouched state looks like.
  const Json nothing = described(PageAssistantState{});
  // Starts from a fresh copy for each use, so one case's changes do not leak into the next.
  auto with = [&](Json changes) {
    Json expected = nothing;
    for (auto& [key, value] : changes.items()) expected[key] = value;
    return expected;
  };
  std::vector<Json> thirty_two_ids;
  // Has to follow the same naming as acks, since it is the expected result for 32 entries.
  for (std::size_t i = 0; i < 32; ++i) thirty_two_ids.push_back("a" + std::to_string(i));

  struct Case {
    const char* name;
    Json read;
    Json expected;
  };
  // A bad value costs its own key and not the whole read. In the lists a bad entry is dropped and
  // the rest kept, but one ack too many drops the list entirely: 32 are taken, 33 give none, not
  // the first 32. A capture request needs its payload key even if the value is null, so r1 stays
  // and r2 goes; r3 shows that the same fields given by position are readable too. An actorId may
  // be any string, as "x" in the last case shows.
  const std::vector<Case> cases = {
      {"null", nullptr, nothing},
      {"not an object", parse("[1,2]"), nothing},
      {"an empty object", Json::object(), nothing},
      {"snapshot of version 1", parse(R"({"snapshot":{"version":1,"mode":"ready"}})"),
       with({{"snapshot", parse(R"({"version":1,"mode":"ready"})")}})},
      {"snapshot of version 1.0", parse(R"({"snapshot":{"version":1.0}})"), nothing},
      {"snapshot of version \"1\"", parse(R"({"snapshot":{"version":"1"}})"), nothing},
      {"snapshot without a version", parse(R"({"snapshot":{"mode":"ready"}})"), nothing},
      {"snapshot not an object", parse(R"({"snapshot":1})"), nothing},
      {"actorId a string", Json{{"actorId", actor}}, with({{"actorId", actor}})},
      {"actorId not a string", parse(R"({"actorId":7})"), nothing},
      {"lastAck with an id, kept whole", parse(R"({"lastAck":{"id":"c","ok":false,"message":"m"}})"),
       with({{"lastAck", parse(R"({"id":"c","ok":false,"message":"m"})")}})},
      {"lastAck without a string id", parse(R"({"lastAck":{"id":1,"ok":true}})"), nothing},
      {"commandAcks: those with a string id, in order",
       parse(R"({"commandAcks":[{"id":"b"},{"ok":true},{"id":2},"x",{"id":"a"}]})"),
       with({{"commandAcks", {"b", "a"}}})},
      {"commandAcks: 32", Json{{"commandAcks", acks(32)}}, with({{"commandAcks", thirty_two_ids}})},
      {"commandAcks: 33", Json{{"commandAcks", acks(33)}}, nothing},
      {"commandAcks: not an array", parse(R"({"commandAcks":{"id":"a"}})"), nothing},
      {"captureRequests: the readable ones",
       Json{{"captureRequests",
             {{{"id", "r1"}, {"type", "fetch"}, {"payload", nullptr}, {"actorId", actor}},
              {{"id", "r2"}, {"type", "fetch"}, {"actorId", actor}},
              Json::array({"r3", "fetch", nullptr, actor, nullptr})}}},
       with({{"captureRequests", {"r1", "r3"}}})},
      {"nativeLayout an object", parse(R"({"nativeLayout":{"kind":"pill"}})"),
       with({{"nativeLayout", parse(R"({"kind":"pill"})")}})},
      {"nativeLayout not an object", parse(R"({"nativeLayout":[1]})"), nothing},
      {"nativeChatLayout as sent", parse(R"({"nativeChatLayout":"x"})"), with({{"nativeChatLayout", "x"}})},
      {"presentation any value", parse(R"({"presentation":"open"})"), with({{"presentation", "open"}})},
      {"keys nobody reads", parse(R"({"other":1,"actorId":"x","snapshotExtra":{}})"), with({{"actorId", "x"}})},
  };
  for (const auto& c : cases) {
    const Json got = described(decode_page_assistant_state(c.read));
    // The name and the decoded JSON are printed because the cases share this one check.
    EXPECT_TRUE(json::exact_equal(got, c.expected)) << c.name << ": " << got.dump();
  }
}

}  // namespace
}  // namespace qm::overlay::testing
