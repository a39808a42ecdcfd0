// The UTF-8 check at every offset from a word boundary: it takes ASCII a word
// at a time, so a byte that needs a look must be found wherever it falls.
#include <string>

#include <gtest/gtest.h>

#include "common/utf8.hpp"

namespace qm {
namespace {

TEST(Utf8, FindsEachSequenceWhereverItFalls) {
  const struct {
    std::string bytes;
    bool valid;
  } cases[] = {
      {"\xC3\xA9", true},          {"\xE2\x82\xAC", true},     {"\xF0\x9F\x98\x80", true},
      {"\xF4\x8F\xBF\xBF", true},  {"\x80", false},            {"\xC0\xAF", false},
      {"\xED\xA0\x80", false},     {"\xF4\x90\x80\x80", false}, {"\xC3", false},
      {"\xE2\x82", false},         {"\xFF", false},
  };
  for (const auto& c : cases) {
    for (std::size_t before = 0; before <= 17; ++before) {
      for (const std::size_t after : {0, 1, 9}) {
        const std::string text = std::string(before, 'a') + c.bytes + std::string(after, 'z');
        EXPECT_EQ(is_scalar_utf8(text), c.valid) << before << " ASCII bytes before, " << after << " after";
      }
    }
  }
  EXPECT_TRUE(is_scalar_utf8(""));
  EXPECT_TRUE(is_scalar_utf8(std::string(64, 'x')));
}

}  // namespace
}  // namespace qm
