/*
 * Checks the strict JSON reader, the canonical writer and the helpers for looking into values. The
 * reader is held against two measures: lists of text it must refuse, and nlohmann's own parser for
 * text it must accept. The writer is likewise compared with nlohmann's dump, and its output is
 * read back. exact_equal does the comparing wherever an integer must not pass for a float, so its
 * own test supports the others.
 */
#include "common/json.hpp"

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace qm::json {
namespace {

// Records a failure and returns null instead of stopping, so it can be used inside expressions and
// tables of cases.
Value parsed(std::string_view text) {
  auto r = read(text);
  EXPECT_TRUE(r.ok()) << text << ": " << (r.ok() ? "" : r.error().message);
  return r.ok() ? r.value() : Value();
}

std::string nested_arrays(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

TEST(JsonRead, BuildsValues) {
  const Value v = parsed(R"( {"a":[1,-2,2.5,"x",true,null],"b":{"c":{}}} )");
  ASSERT_TRUE(v.is_object());
  EXPECT_TRUE(v["a"][0].is_number_integer());
  EXPECT_TRUE(v["a"][2].is_number_float());
  EXPECT_EQ(v["a"][3], "x");
  EXPECT_TRUE(v["b"]["c"].is_object());
  // The two escapes are a surrogate pair that must be joined into one character: 0x10000 + (0x3D
  // << 10) + 0x200 = 0x1F600, four bytes in UTF-8.
  EXPECT_EQ(parsed(R"("\ud83d\ude00")"), "\xF0\x9F\x98\x80");
  EXPECT_EQ(parsed("\"\xC3\xA9\""), "\xC3\xA9");
}

TEST(JsonRead, RefusesWhatIsNotStrictJson) {
  // Strings holding a NUL are built with an explicit length, since a plain literal would be cut
  // there and the case would test something else. "1e400" is well formed but too large for a
  // double.
  const std::string cases[] = {
      "",
      "   ",
      "\"\xFF\"",                      // not UTF-8
      "\"\xC0\xAF\"",                  // overlong
      "\"\xED\xA0\x80\"",              // encoded surrogate
      "\"\xF4\x90\x80\x80\"",          // above U+10FFFF
      R"("\ud800")",                   // lone high surrogate
      R"("\udc00")",                   // lone low surrogate
      R"("\ud800\u0041")",
      R"("\ud800x")",
      R"({"\udfff":1})",               // in a key
      R"({"a":1,"a":2})",
      R"({"a":1,"\u0061":2})",         // the same key, spelled differently
      R"([{"x":{"b":1,"b":1}}])",      // duplicate deep inside
      "{} {}",
      "1 2",
      "[] x",
      "\xEF\xBB\xBF{}",                // byte order mark
      "/*c*/ 1",
      "[1,]",
      "{'a':1}",
      "NaN",
      "1e400",
      "\"a\x01\"",
      std::string("\"a\0\"", 4),
      std::string("{}\0junk", 7),      // nothing may follow the value, not even after a NUL
      "\"a\tb\"",                       // a raw tab inside a string
      "\"0123456789\x80" "abcdef\"",    // a stray continuation byte past the first word
      "\"unterminated",
      "01", "-", "+1", ".5", "1.", "1e", "1e+", "-01", "0x1",
      "tru", "nul", "falsey",
      "[1 2]", "[1,,2]", "{\"a\" 1}", "{\"a\":}", "{1:2}", "{\"a\":1,}", "{\"a\":1]", "[1}", "[", "]",
  };
  for (const auto& text : cases) {
    EXPECT_FALSE(read(text).ok()) << "accepted: " << text;
  }
}

// What nlohmann's own parser makes of the text, written out so that
// integer storage, float bits and key order all show.
std::string nlohmann_reading(std::string_view text) {
  // With exceptions off, a failed parse gives a discarded value. The word "refused" has no quotes,
  // so it cannot be mistaken for a dumped string.
  const Value v = Value::parse(text, nullptr, /*allow_exceptions=*/false);
  return v.is_discarded() ? "refused" : v.dump();
}

TEST(JsonRead, BuildsWhatNlohmannsParserBuilds) {
  const std::string eight_bytes = "01234567";
  // The integers include both ends of the 64-bit ranges and the first value beyond each, where
  // nlohmann turns to floats. Unlike "1e400", the tiny "1e-400" is accepted.
  const std::string cases[] = {
      "0", "-0", "7", "-7", "18446744073709551615", "18446744073709551616", "-9223372036854775808",
      "-9223372036854775809", "123456789012345678901234567890", "0.1", "-0.0", "2.5", "1e5", "1E-5", "-1.5e+300",
      "1.7976931348623157e308", "2.2250738585072014e-308", "4.9e-324", "1e-400", "0.30000000000000004",
      "true", "false", "null", R"("")", R"("\"\\\/\b\f\n\r\t")", R"("\u0000\u00e9\ud83d\ude00")",
      "\"\xC3\xA9" + eight_bytes + "\xE2\x82\xAC" + eight_bytes + "\xF0\x9F\x98\x80\"",
      "\"" + eight_bytes + eight_bytes + "\\n" + eight_bytes + "\"",
      " \t\r\n[ 1 , { \"b\" : [ ] , \"a\" : { } } , \"x\" ] \n",
      R"({"type":"audio","sequence":3,"hostTimeSeconds":0.30000000000000004,"pcm":"AAAAAAAAAAAAAAAA","ok":true})",
      R"([[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]])",
  };
  for (const auto& text : cases) {
    auto mine = read(text);
    ASSERT_TRUE(mine.ok()) << text << ": " << mine.error().message;
    EXPECT_EQ(mine.value().dump(), nlohmann_reading(text)) << text;
    // The dumps compare the written form, and this compares the values themselves, keeping
    // integers and floats apart.
    EXPECT_TRUE(exact_equal(mine.value(), Value::parse(text))) << text;
  }
}

TEST(JsonRead, ErrorsDoNotQuoteTheInput) {
  // The fault lies after a key, so the message could give away either the key or the bad token;
  // neither may appear.
  auto r = read(R"({"secret-token": nope})");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message.find("secret"), std::string::npos) << r.error().message;
  EXPECT_EQ(r.error().message.find("nope"), std::string::npos) << r.error().message;
}

TEST(JsonRead, LimitsNesting) {
  // The default limit is 64 levels. Arrays and objects both count and a bare scalar counts as
  // none, so "1" passes even with a limit of 0.
  EXPECT_TRUE(read(nested_arrays(64)).ok());
  EXPECT_FALSE(read(nested_arrays(65)).ok());
  EXPECT_TRUE(read("[[1]]", {.max_depth = 2}).ok());
  EXPECT_FALSE(read("[{\"a\":1}]", {.max_depth = 1}).ok());
  EXPECT_TRUE(read("1", {.max_depth = 0}).ok());

  // Far too deep to recurse on: must be an error, not a stack overflow.
  EXPECT_FALSE(read(nested_arrays(100000)).ok());
  std::string objects;
  // These objects are never closed, so they would be refused in any case; what matters is that
  // read returns at all.
  for (int i = 0; i < 100000; ++i) objects += "{\"a\":";
  EXPECT_FALSE(read(objects).ok());
}

TEST(JsonReadRecord, AcceptsOnlyAllowedKeysOfAnObject) {
  // The list says which keys may appear, not which must: "c" is absent here and the record is
  // still accepted.
  EXPECT_TRUE(read_record(R"({"a":1,"b":2})", {"a", "b", "c"}).ok());
  EXPECT_TRUE(read_record("{}", {}).ok());

  auto unknown = read_record(R"({"a":1,"zz":2,"q":3})", {"a"});
  ASSERT_FALSE(unknown.ok());
  // "zz" comes first in the text, but the object keeps its keys sorted, so "q" is the first
  // unknown one found.
  EXPECT_NE(unknown.error().message.find("\"q\""), std::string::npos) << unknown.error().message;

  EXPECT_FALSE(read_record("[]", {"a"}).ok());
  EXPECT_FALSE(read_record(R"({"a":1,"a":1})", {"a"}).ok());
  EXPECT_FALSE(read_record("{", {"a"}).ok());
}

TEST(JsonCheckKeys, ShortensLongKeysInTheError) {
  Value v = Value::object();
  // The key alone is 1000 characters and the whole message must stay under 120, so it can only be
  // quoted in part.
  v[std::string(1000, 'k')] = 1;
  auto r = check_keys(v, {"a"});
  ASSERT_FALSE(r.ok());
  EXPECT_LT(r.error().message.size(), 120u);
  // An empty array has no unknown keys, yet it is refused because it is not an object.
  EXPECT_FALSE(check_keys(Value::array(), {}).ok());
}

TEST(JsonExactEqual, KeepsIntegersAndFloatsApart) {
  // nlohmann's == calls these equal; exact_equal must not.
  ASSERT_EQ(Value(1), Value(1.0));

  struct Case {
    Value a, b;
    bool equal;
  };
  // As 64-bit patterns -1 and 18446744073709551615 are the same, so comparing after a cast would
  // call them equal. Key order does not matter but array order does, and a missing key is not the
  // same as one that is null.
  const Case cases[] = {
      {Value(1), Value(1.0), false},
      {parsed("1"), Value(std::int64_t{1}), true},  // unsigned and signed storage
      {parsed("-1"), Value(std::uint64_t{18446744073709551615u}), false},
      {parsed("18446744073709551615"), Value(std::uint64_t{18446744073709551615u}), true},
      {parsed("1.5"), Value(1.5), true},
      {Value(true), Value(1), false},
      {Value(nullptr), Value(nullptr), true},
      {Value("1"), Value(1), false},
      {parsed(R"({"a":1,"b":[1.0]})"), parsed(R"({"b":[1.0],"a":1})"), true},
      {parsed(R"({"a":1,"b":[1.0]})"), parsed(R"({"a":1,"b":[1]})"), false},
      {parsed(R"({"a":1})"), parsed(R"({"a":1,"b":null})"), false},
      {parsed(R"({"a":1})"), parsed(R"({"b":1})"), false},
      {parsed("[1,2]"), parsed("[2,1]"), false},
      {parsed("[]"), parsed("{}"), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(exact_equal(c.a, c.b), c.equal) << c.a.dump() << " vs " << c.b.dump();
    // Checked both ways round, because a comparison that walks only the first object's keys could
    // miss an extra key in the second.
    EXPECT_EQ(exact_equal(c.b, c.a), c.equal) << c.b.dump() << " vs " << c.a.dump();
  }
}

TEST(JsonGet, ReadsNullOrNothingInsteadOfThrowing) {
  const Value record = parsed(R"({"s":"text","b":false,"n":1})");
  EXPECT_EQ(get(record, "s"), "text");
  EXPECT_TRUE(get(record, "missing").is_null());
  // A value that is no object is treated like a missing key, so callers can look into unchecked
  // input without testing its type first.
  EXPECT_TRUE(get(parsed("[1]"), "s").is_null());
  EXPECT_TRUE(get(Value(), "s").is_null());

  // A null pointer stands for both a missing key and a value of another type. The check is fatal
  // because the next line dereferences the result.
  ASSERT_NE(get_string(record, "s"), nullptr);
  EXPECT_EQ(*get_string(record, "s"), "text");
  EXPECT_EQ(get_string(record, "n"), nullptr);
  EXPECT_EQ(get_string(Value("s"), "s"), nullptr);

  // A stored false must stay distinct from no answer: an empty optional does not compare equal to
  // false.
  EXPECT_EQ(get_bool(record, "b"), false);
  EXPECT_EQ(get_bool(record, "n"), std::nullopt);
  EXPECT_EQ(get_bool(record, "missing"), std::nullopt);
}

TEST(JsonWrite, IsCanonical) {
  // The keys go in unsorted, and the values are ones that lose something easily: 1.0 its fraction,
  // -0.0 its sign, and the two integer limits their last digits.
  Value v = Value::object();
  v["\xC3\xA9"] = 1;         // U+00E9
  v["z"] = 1.0;
  v["\x7F"] = "\xE2\x82\xAC";  // DEL, U+20AC
  v["Z"] = Value::array({std::uint64_t{18446744073709551615u}, std::numeric_limits<std::int64_t>::min(), -0.0, 2.5, nullptr});
  v["\xF0\x9F\x98\x80"] = "\x01\"\\";
  auto out = write(v);
  ASSERT_TRUE(out.ok()) << out.error().message;
  // Byte order: 'Z' < 'z' < DEL < C3 A9 < F0 9F 98 80.
  EXPECT_EQ(out.value(),
            "{\"Z\":[18446744073709551615,-9223372036854775808,-0.0,2.5,null],\"z\":1.0,"
            "\"\x7F\":\"\xE2\x82\xAC\",\"\xC3\xA9\":1,\"\xF0\x9F\x98\x80\":\"\\u0001\\\"\\\\\"}");

  auto again = read(out.value());
  ASSERT_TRUE(again.ok());
  // Reading the text back must give the same value, floats still floats; that works only if 1.0 is
  // written with its ".0".
  EXPECT_TRUE(exact_equal(again.value(), v));
}

TEST(JsonWrite, WritesWhatNlohmannWrites) {
  std::string every_ascii_byte;
  for (int c = 0; c < 0x80; ++c) every_ascii_byte.push_back(static_cast<char>(c));
  std::vector<Value> cases = {
      Value(every_ascii_byte),
      Value(std::string(17, 'a') + "\xC3\xA9\"" + std::string(9, 'b') + "\xF0\x9F\x98\x80\x1F"),
      Value::array({0.1, 1.0, -0.0, 1e300, 5e-324, 100.0, 1e21, 123456789.125, std::int64_t{-3}, std::uint64_t{3}}),
      Value::object({{"b", Value::object()}, {"a", Value::array()}, {"\n", nullptr}, {"", true}}),
  };
  // Each special byte at each place within and across the eight-byte words.
  for (const char special : {'"', '\\', '\n', '\x01'}) {
    // Seventeen characters are two whole words and one byte over, so the special byte visits every
    // place in both words and the remainder.
    for (std::size_t at = 0; at < 17; ++at) {
      std::string text(17, 'x');
      text[at] = special;
      cases.emplace_back(text);
    }
  }
  for (const Value& v : cases) {
    auto mine = write(v);
    ASSERT_TRUE(mine.ok()) << mine.error().message;
    // The arguments ask for compact output with non-ASCII characters left as UTF-8, and strict
    // makes nlohmann throw on invalid text instead of replacing it.
    EXPECT_EQ(mine.value(), v.dump(-1, ' ', false, Value::error_handler_t::strict));
  }
}

TEST(JsonWrite, RefusesWhatJsonCannotCarry) {
  // The broken strings include a lead byte followed by "(" and a three-byte character cut short at
  // the end. Both come after a run of ASCII, so a check of only the first word would miss them.
  const Value cases[] = {
      Value(std::numeric_limits<double>::quiet_NaN()),
      Value::array({std::numeric_limits<double>::infinity()}),
      Value("\xFF"),
      Value("\xED\xA0\x80"),
      Value::object({{"\xC3", 1}}),
      Value(std::string(20, 'a') + "\xC3("),  // past the first words of ASCII
      Value(std::string(9, 'a') + "\xE2\x82"),
      Value::binary({1, 2}),
      Value(Value::value_t::discarded),
  };
  for (const auto& v : cases) {
    // Prints the type and not the value, because dump would itself throw on the strings that are
    // not UTF-8.
    EXPECT_FALSE(write(v).ok()) << static_cast<int>(v.type());
  }
}

}  // namespace
}  // namespace qm::json
