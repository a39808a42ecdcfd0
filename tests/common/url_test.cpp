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
      // How the engine writes an '@' inside the user info.
      {"https://u:p%40good.example@evil.example/x", "https", "evil.example", {}, true,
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
      "https://h/\x01",
      "https://h/\xC3\xA9",
      "https://h|x/",
      "https://h^x/",
      "https://h%zz/",
      "https://h:65536/",
      "https://h:99999999999999999999/",
      "https://h:/",
      "https://h:-1/",
      "https://ex%61mple.com/",
      "https://h\\@evil.example/",
      // A raw second '@' before the path, which the engine never writes (the
      // engine would take the last one as the end of the user info).
      "https://u:p@good.example@evil.example/x",
      "https://good.example@evil.example@h/",
      "https://@@h/",
      "quillmar://a@b@open",
      "https://[::1/",
      "https://\xC3\xA9.example/",
      "ht tp://h/",
  };
  for (const char* text : cases) {
    EXPECT_FALSE(Url::parse(text).ok()) << "accepted: " << text;
  }
}

// The engine's serialization of awkward URLs (what the WHATWG serializer
// leaves raw), read to the parts the engine means.
TEST(Url, ReadsTheEnginesUrlsAsTheEngineMeansThem) {
  struct Case {
    const char* text;
    const char* scheme;
    const char* host;
    const char* path;
    const char* query;
    const char* fragment;
  };
  const Case cases[] = {
      {"https://id.example/signin?next=a|b", "https", "id.example", "/signin", "next=a|b", ""},
      {"https://id.example/signin?next={a}^b", "https", "id.example", "/signin", "next={a}^b", ""},
      {"https://h/s?x=`a`\\b&y=[1]", "https", "h", "/s", "x=`a`\\b&y=[1]", ""},
      {"https://h/pricing?x=%zz&y=%&z=%4", "https", "h", "/pricing", "x=%zz&y=%&z=%4", ""},
      {"https://id.example/signin#a#b", "https", "id.example", "/signin", "", "a#b"},
      {"https://h/p?q#f|{}^`%", "https", "h", "/p", "q", "f|{}^`%"},
      {"https://h/app/a|b/c^d[e]", "https", "h", "/app/a|b/c^d[e]", "", ""},
      {"https://h/%7C?%41#%23", "https", "h", "/%7C", "%41", "%23"},
      {"https://u%40a@h/x@y?q@r#f@g", "https", "h", "/x@y", "q@r", "f@g"},
      {"http://[::1]:8080/x?[y]", "http", "[::1]", "/x", "[y]", ""},
      {"https://xn--bcher-kva.example/", "https", "xn--bcher-kva.example", "/", "", ""},
      {"HTTPS://WWW.Quillmar.Example/App?Q#F", "https", "www.quillmar.example", "/App", "Q", "F"},
      {"https://h", "https", "h", "", "", ""},
      {"quillmar-tarn://show", "quillmar-tarn", "show", "", "", ""},
      {"quillmar-tarn://SHOW", "quillmar-tarn", "SHOW", "", "", ""},
      {"about:blank", "about", "", "blank", "", ""},
      {"data:text/html,<p class=\"a\">hi there</p>", "data", "", "text/html,<p class=\"a\">hi there</p>", "", ""},
      {"blob:https://h/0f0e-11", "blob", "", "https://h/0f0e-11", "", ""},
  };
  for (const auto& c : cases) {
    auto url = Url::parse(c.text);
    ASSERT_TRUE(url.ok()) << c.text;
    const Url& u = url.value();
    EXPECT_EQ(u.scheme(), c.scheme) << c.text;
    EXPECT_EQ(u.host(), c.host) << c.text;
    EXPECT_EQ(u.path(), c.path) << c.text;
    EXPECT_EQ(u.query(), c.query) << c.text;
    EXPECT_EQ(u.fragment(), c.fragment) << c.text;
  }
  // What is passed on is the engine's own text.
  EXPECT_EQ(Url::parse("https://id.example/signin?next=a|b#a#b%").value().str(), "https://id.example/signin?next=a|b#a#b%");
  EXPECT_EQ(Url::parse("HTTPS://WWW.Ex.AMPLE/A|B").value().str(), "https://www.ex.ample/A|B");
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
