#include "common/url.hpp"

#include <optional>

#include <gtest/gtest.h>

namespace qm {
namespace {

TEST(Url, ParsesAbsoluteUrls) {
  struct Case {
    const char* text;
    const char* scheme;
    const char* host;
    std::optional<std::uint16_t> port;
    bool userinfo;
    const char* origin;
  };
  const Case cases[] = {
      {"https://quillmar.example/", "https", "quillmar.example", {}, false, "https://quillmar.example"},
      {"HTTPS://Quillmar.EXAMPLE/A", "https", "quillmar.example", {}, false, "https://quillmar.example"},
      {"https://h:443/", "https", "h", 443, false, "https://h:443"},
      {"https://h:444", "https", "h", 444, false, "https://h:444"},
      {"https://h:0/", "https", "h", 0, false, "https://h:0"},
      {"https://h:0443/", "https", "h", 443, false, "https://h:443"},
      {"https://h:65535/", "https", "h", 65535, false, "https://h:65535"},
      {"http://[::1]:8080/x", "http", "[::1]", 8080, false, "http://[::1]:8080"},
      {"http://[FE80::A]/", "http", "[fe80::a]", {}, false, "http://[fe80::a]"},
      {"http://127.0.0.1/", "http", "127.0.0.1", {}, false, "http://127.0.0.1"},
      {"https://user:pw@h/", "https", "h", {}, true, "https://h"},
      {"https://@h/", "https", "h", {}, true, "https://h"},
      {"https://:@h/", "https", "h", {}, true, "https://h"},
      {"https://good.example@evil.example/", "https", "evil.example", {}, true,
       "https://evil.example"},
      {"https://good.example.evil.example/", "https", "good.example.evil.example", {}, false,
       "https://good.example.evil.example"},
      {"quillmar://open?x=1", "quillmar", "open", {}, false, "quillmar://open"},
      {"mailto:a@b.example", "mailto", "", {}, false, "mailto://"},
  };
  for (const auto& c : cases) {
    auto url = Url::parse(c.text);
    ASSERT_TRUE(url.ok()) << c.text;
    const Url& u = url.value();
    EXPECT_EQ(u.scheme(), c.scheme) << c.text;
    EXPECT_EQ(u.host(), c.host) << c.text;
    EXPECT_EQ(u.port(), c.port) << c.text;
    EXPECT_EQ(u.has_port(), c.port.has_value()) << c.text;
    EXPECT_EQ(u.has_userinfo(), c.userinfo) << c.text;
    EXPECT_EQ(u.origin(), c.origin) << c.text;
  }
}

TEST(Url, RefusesRelativeAndMalformedUrls) {
  const char* cases[] = {
      "",
      "/path",
      "//h/path",
      "quillmar.example",
      "https://exa mple.com/",
      " https://h/",
      "https://h/ ",
      "https://h/a b",
      "https://h:65536/",
      "https://h:99999999999999999999/",
      "https://h:/",
      "https://h:-1/",
      "https://ex%61mple.com/",
      "https://h\\@evil.example/",
      "https://[::1/",
      "https://\xC3\xA9.example/",
      "ht tp://h/",
  };
  for (const char* text : cases) {
    EXPECT_FALSE(Url::parse(text).ok()) << "accepted: " << text;
  }
}

TEST(Url, KeepsThePartsAfterTheHostAsWritten) {
  auto url = Url::parse("HTTPS://Quillmar.Example:8443/Some/Path%2F?Q=A%20B&x#Frag%21");
  ASSERT_TRUE(url.ok());
  EXPECT_EQ(url.value().path(), "/Some/Path%2F");
  EXPECT_EQ(url.value().query(), "Q=A%20B&x");
  EXPECT_EQ(url.value().fragment(), "Frag%21");
  EXPECT_EQ(url.value().str(), "https://quillmar.example:8443/Some/Path%2F?Q=A%20B&x#Frag%21");

  auto ipv6 = Url::parse("HTTP://[FE80::A]:1/X");
  ASSERT_TRUE(ipv6.ok());
  EXPECT_EQ(ipv6.value().str(), "http://[fe80::a]:1/X");
}

}  // namespace
}  // namespace qm
