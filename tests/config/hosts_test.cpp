#include "config/hosts.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace qm::config {
namespace {

TEST(TrustedProductUrl, HttpsOnAProductHostWhateverItsPortOrUserInfo) {
  struct Case {
    std::string url;
    bool trusted;
  };
  const std::string www = www_host(), apex = product_host(), dev = dev_host();
  const std::vector<Case> cases = {
      {"https://" + www + "/app", true},
      {"https://" + apex + "/", true},
      {"https://" + dev + "/x", true},
      {"https://" + www + ":8443/app", true},
      {"https://" + www + "/a@b?c@d#e@f", true},
      {"http://" + www + "/app", false},
      {"https://api." + apex + "/", false},
      {"https://" + www + "./app", false},
      {"https://user@" + www + "/app", true},
      {"https://user:pw@" + www + "/app", true},
      {"https://@" + www + "/app", true},
      {"https://:@" + www + "/app", true},
      // What the engine writes for a user name with an '@' in it; the raw second
      // '@' it never writes is unreadable, whichever host comes first.
      {"https://u:p%40evil.example@" + www + "/x", true},
      {"https://u:p@" + www + "@evil.example/x", false},
      {"https://u:p@evil.example@" + www + "/x", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_trusted_product_url(c.url), c.trusted) << c.url;
  }
}

}  // namespace
}  // namespace qm::config
