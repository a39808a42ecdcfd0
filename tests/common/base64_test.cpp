/*
 * Checks that base64 encoding and strict decoding undo each other and that the decoder takes only
 * the one canonical spelling of any data. Its second argument caps the decoded size in bytes, not
 * the length of the text. The last tests use megabytes of data, so that flaws are also tried where
 * the decoder splits its input.
 */
#include "common/base64.hpp"

#include <gtest/gtest.h>

namespace qm {
namespace {

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

TEST(Base64, EncodesAndDecodesTheRfcVectors) {
  // Lengths 0 to 6 go through each kind of padding: two signs, one and none.
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, encoded] : cases) {
    EXPECT_EQ(base64_encode(bytes_of(plain)), encoded);
    auto decoded = base64_decode_strict(encoded, 100);
    ASSERT_TRUE(decoded.ok()) << encoded;
    EXPECT_EQ(decoded.value(), bytes_of(plain));
  }
}

TEST(Base64, RefusesNonCanonicalText) {
  // "Zh==" and "Zm9=" have the right shape but leave stray bits set in the last character, where
  // "Zg==" and "Zm8=" have zeros. The NUL case needs its explicit length, or the string would end
  // at the NUL.
  const std::string cases[] = {
      "Zg", "Zg=", "Zm8", "Zh==", "Zm9=", "Zg==Zg==", "Zm9vY===", "====", "Z===", "=Zm9",
      " Zg==", "Zg== ", "Zg==\n", "\tZm9v", "Zm9v\nYmFy", "Zm9v YmFy", "Zm-v", "Zm_v",
      "Zm9v\xC3\xA9mFy", std::string("Zm9v\0mFy", 8), "Zm=v",
  };
  for (const auto& text : cases) {
    EXPECT_FALSE(base64_decode_strict(text, 100).ok()) << "accepted: " << text;
  }
}

TEST(Base64, EnforcesTheSizeLimit) {
  EXPECT_TRUE(base64_decode_strict("Zm9vYmFy", 6).ok());
  EXPECT_FALSE(base64_decode_strict("Zm9vYmFy", 5).ok());
  // Eight characters with one padding sign hold five bytes, so the limit must take the padding
  // into account.
  EXPECT_TRUE(base64_decode_strict("Zm9vYmE=", 5).ok());
  EXPECT_FALSE(base64_decode_strict("Zm9vYmE=", 4).ok());
}

// The shift term changes the sequence every 512 bytes, so neighbouring blocks differ and a swapped
// or repeated one shows.
std::vector<std::uint8_t> pattern(std::size_t size) {
  std::vector<std::uint8_t> data(size);
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>(i * 131 + (i >> 9));
  return data;
}

TEST(Base64, RoundTripsLargeData) {
  const std::size_t size = std::size_t{64} << 20;
  const auto data = pattern(size);
  const std::string text = base64_encode(data);
  ASSERT_EQ(text.size(), (size + 2) / 3 * 4);
  auto back = base64_decode_strict(text, size);
  ASSERT_TRUE(back.ok());
  EXPECT_TRUE(back.value() == data);
  EXPECT_FALSE(base64_decode_strict(text, size - 1).ok());
}

TEST(Base64, FindsFlawsAcrossTheWholeText) {
  std::string text = base64_encode(pattern(std::size_t{7} << 20));  // over two decoder chunks
  ASSERT_TRUE(base64_decode_strict(text, text.size()).ok());
  // Around the points where the decoder splits its input, and elsewhere.
  const std::size_t chunk = std::size_t{4} << 20;
  // The text is 9786712 characters long, so it reaches past 2 * chunk = 8388608. It ends in "==",
  // and size - 5 is the last character of the group before that padding.
  for (std::size_t at : {std::size_t{0}, std::size_t{12345}, chunk - 1, chunk, 2 * chunk - 1,
                         2 * chunk, text.size() - 5}) {
    const char original = text[at];
    for (char bad : {' ', '\n', '=', '-'}) {
      text[at] = bad;
      EXPECT_FALSE(base64_decode_strict(text, text.size()).ok()) << "at " << at << " char " << int(bad);
    }
    // Restored each time, so that every refusal is due to a single flaw.
    text[at] = original;
  }
  // A whole group of whitespace at either side of a split point.
  for (std::size_t at : {chunk - 4, chunk}) {
    const std::string original = text.substr(at, 4);
    text.replace(at, 4, " \n\t ");
    EXPECT_FALSE(base64_decode_strict(text, text.size()).ok()) << "at " << at;
    text.replace(at, 4, original);
  }
}

}  // namespace
}  // namespace qm
