#include "common/z85.hpp"

#include <gtest/gtest.h>

namespace qm {
namespace {

TEST(Z85, MatchesTheReferenceVector) {
  const std::vector<std::uint8_t> hello = {0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B};
  auto text = z85_encode(hello);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(text.value(), "HelloWorld");
  auto back = z85_decode("HelloWorld");
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back.value(), hello);
}

TEST(Z85, RoundTrips) {
  const std::vector<std::uint8_t> edges = {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
  auto edge_text = z85_encode(edges);
  ASSERT_TRUE(edge_text.ok());
  EXPECT_EQ(edge_text.value(), "00000%nSc0");

  std::vector<std::uint8_t> key(16);
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 37 + 200);
  auto text = z85_encode(key);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(text.value().size(), 20u);
  auto back = z85_decode(text.value());
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back.value(), key);

  auto empty = z85_encode({});
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty.value(), "");
}

TEST(Z85, RefusesBadInput) {
  EXPECT_FALSE(z85_encode(std::vector<std::uint8_t>(5)).ok());
  const char* cases[] = {
      "HelloWorl",   // length
      "Hello Worl",  // space
      "Hell\"",      // outside the alphabet
      "%nSc1",       // 0xFFFFFFFF + 1
      "#####",       // far beyond 32 bits
  };
  for (const char* text : cases) {
    EXPECT_FALSE(z85_decode(text).ok()) << "accepted: " << text;
  }
}

}  // namespace
}  // namespace qm
