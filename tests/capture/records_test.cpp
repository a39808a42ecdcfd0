/*
 * Checks how a flat scope is read from JSON, compared and written back, and how a stored recording
 * binding is matched. The thread through the tests is that an absent field stays distinct from
 * empty text: null and a missing key are read alike, and both are written as null. Comparison is
 * exact, with no leniency for letter case.
 */
#include <gtest/gtest.h>

#include "capture/records.hpp"

namespace qm::capture {
namespace {

json::Value parse(const char* text) { return json::read(text).value(); }

TEST(FlatScope, DecodesBothFormsAndRefusesTheRest) {
  struct Case {
    const char* json;
    bool ok;
  };
  // The object form needs a text actorId, may omit the other keys and refuses unknown ones. The
  // array form needs exactly four places, so absent fields must be written as nulls.
  const Case cases[] = {
      {R"({"actorId":"a"})", true},
      {R"({"actorId":"a","organizationId":null,"projectId":"p"})", true},
      {R"(["a",null,null,null])", true},
      {R"(["a","o","p","r"])", true},
      {R"(["a",null,null])", false},
      {R"(["a",null,null,null,null])", false},
      {R"({"actorId":"a","name":"x"})", false},
      {R"({"organizationId":"o"})", false},
      {R"({"actorId":1})", false},
      {R"({"actorId":"a","projectId":5})", false},
      {R"([1,null,null,null])", false},
      {R"("a")", false},
      {R"(null)", false},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_flat_scope(parse(c.json)).ok(), c.ok) << c.json;
}

TEST(FlatScope, AbsentDiffersFromEmptyText) {
  auto missing = decode_flat_scope(parse(R"({"actorId":"a","organizationId":null})")).value();
  EXPECT_FALSE(missing.organization_id);
  auto array = decode_flat_scope(parse(R"(["a",null,null,null])")).value();
  EXPECT_TRUE(flat_scope_eq(missing, array));
  auto empty = decode_flat_scope(parse(R"({"actorId":"a","projectId":""})")).value();
  EXPECT_FALSE(flat_scope_eq(missing, empty));
}

TEST(RecordingBinding, MatchesOnlyAStoredEqualBinding) {
  RecordingBinding b{"0f8fad5b-d9cb-469f-a165-70867728950e", {"a", {}, {}, {}}, std::string(64, 'a')};
  // With nothing stored there is no match, whatever binding is asked for.
  EXPECT_FALSE(binding_matches(std::nullopt, b));
  EXPECT_TRUE(binding_matches(b, b));
  auto other = b;
  other.scope.resource_id = "r";
  EXPECT_FALSE(binding_matches(other, b));
  other = b;
  // The hash is compared as text: the same hex digits in capitals do not match.
  other.scope_sha256 = std::string(64, 'A');
  EXPECT_FALSE(binding_matches(other, b));
}

TEST(FlatScope, WritesAllFourKeys) {
  EXPECT_EQ(json::write(scope_json({"a", {}, "p", {}})).value(),
            R"({"actorId":"a","organizationId":null,"projectId":"p","resourceId":null})");
}

}  // namespace
}  // namespace qm::capture
