/*
 * Checks how sign-in links reach the page of window `main`, whether they come as arguments of a
 * second launch or in the payload of a deep-link event. The window tests call a handler directly
 * inside a Harness run and read back the operations a headless window recorded; seen() splits that
 * record into window operations and links. Links are recognised by comparing evaluated scripts
 * with auth_callback_script() for known candidates, so that builder has its own test, which
 * decodes the literal it writes. The last test covers cutting an argument list down before it is
 * handed over.
 */
#include "shell/sign_in_links.hpp"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "config/hosts.hpp"
#include "framework/harness.hpp"
#include "shell/pages.hpp"

namespace qm::shell {
namespace {

using fw::headless::HeadlessApp;
using fw::headless::HeadlessWindow;
using fw::headless::testing::Harness;
using ::testing::ElementsAre;

const std::string exe = "/opt/quillmar/quillmar";
const std::string callback = "quillmar://auth/callback?code=1";

using testing::trusted_page;

// What window `main` was asked to do: bringing it forward, and the links
// handed to its page (as the evaluated script names them).
struct Seen {
  std::vector<std::string> forward;
  std::vector<std::string> links;
};

// The script follows the five characters of `eval `, so the link is found by rebuilding the script
// for each candidate and comparing. A script that matches none is recorded as "?", which no
// expected list contains, so it fails the test instead of going unnoticed.
Seen seen(const HeadlessWindow& main, const std::vector<std::string>& candidates) {
  Seen out;
  for (const auto& op : main.operations()) {
    if (op.rfind("eval ", 0) == 0) {
      std::string link = "?";
      for (const auto& candidate : candidates) {
        if (op.substr(5) == auth_callback_script(candidate)) link = candidate;
      }
      out.links.push_back(link);
    } else {
      out.forward.push_back(op);
    }
  }
  return out;
}

// The order counts: the record is compared as a list, so a show before the unminimize would fail.
const std::vector<std::string> brought_forward = {"unminimize", "show", "set_focus"};

TEST(SignInLinks, ASecondLaunchBringsMainForwardAndHandsOnItsFirstLink) {
  struct Launch {
    std::string page;
    std::vector<std::string> argv;
    std::vector<std::string> links;  // what the page is handed
    int forwards;                    // once for the launch, once more for a link it hands on
  };
  const std::string untrusted = "https://untrusted.example/";
  const std::vector<Launch> launches = {
      {trusted_page(), {exe, callback}, {callback}, 2},
      {trusted_page(), {exe}, {}, 1},
      {trusted_page(), {}, {}, 1},
      {trusted_page(), {exe, "quillmar:/x"}, {}, 1},
      {trusted_page(), {exe, "Quillmar://a"}, {}, 1},
      {trusted_page(), {exe, "quillmar://"}, {"quillmar://"}, 2},
      {trusted_page(), {exe, "--flag", "https://x.example/", "quillmar://a", "quillmar://b"}, {"quillmar://a"}, 2},
      {"https://" + config::dev_host() + "/app", {exe, callback}, {callback}, 2},
      // Not the product's page: it comes forward, and learns nothing.
      {untrusted, {exe, callback}, {}, 2},
      {"http://" + config::www_host() + "/app", {exe, callback}, {}, 2},
      {"quillmar-asset://localhost/index.html", {exe, callback}, {}, 2},
  };
  const std::vector<std::string> candidates = {callback, "quillmar://", "quillmar://a", "quillmar://b"};
  Harness h;
  h.run([&](HeadlessApp& app) {
    auto main = Harness::open(app, Harness::window("main"));
    ASSERT_TRUE(main);
    for (const auto& launch : launches) {
      SCOPED_TRACE(launch.page + " " + ::testing::PrintToString(launch.argv));
      main->set_url(launch.page);
      // Cleared after the address is set and before the handler runs, so that the record holds the
      // operations of this launch alone.
      main->clear_operations();
      on_second_instance(app, launch.argv, "/home/user");
      const Seen result = seen(*main, candidates);
      EXPECT_EQ(result.links, launch.links);
      std::vector<std::string> forward;
      // Two forwards are expected as six entries: unminimize, show, set_focus, and the same three
      // again.
      for (int i = 0; i < launch.forwards; ++i) forward.insert(forward.end(), brought_forward.begin(), brought_forward.end());
      EXPECT_EQ(result.forward, forward);
    }
  });
}

// The first two calls run with no window open at all. The third runs with just the overlay open,
// whose record must stay empty: it is no substitute for `main`.
TEST(SignInLinks, WithoutWindowMainNothingHappens) {
  Harness h;
  h.run([&](HeadlessApp& app) {
    on_second_instance(app, {exe, callback}, "/");
    on_auth_deep_link(app, nlohmann::json::array({callback}));
    auto overlay = Harness::open(app, Harness::window("tarn-overlay"));
    ASSERT_TRUE(overlay);
    on_second_instance(app, {exe, callback}, "/");
    EXPECT_THAT(overlay->operations(), ElementsAre());
  });
}

TEST(SignInLinks, ADeepLinkEventHandsOnItsQuillmarLinksOnlyWhenAllAreUrls) {
  struct Event {
    nlohmann::json payload;
    std::vector<std::string> links;
  };
  const std::vector<Event> events = {
      {nlohmann::json::array({callback}), {callback}},
      {nlohmann::json::array({callback, "https://www.example/x"}), {callback}},
      {nlohmann::json::array({"quillmar://a", "quillmar://b"}), {"quillmar://a", "quillmar://b"}},
      {nlohmann::json::array({"QUILLMAR://a"}), {"quillmar://a"}},
      {nlohmann::json::array(), {}},
      {nlohmann::json(callback), {}},
      {nlohmann::json::array({callback, "not a url"}), {}},
      {nlohmann::json::array({callback, 1}), {}},
      {nlohmann::json::object({{"url", callback}}), {}},
  };
  const std::vector<std::string> candidates = {callback, "quillmar://a", "quillmar://b"};
  Harness h;
  h.run([&](HeadlessApp& app) {
    auto main = Harness::open(app, Harness::window("main"));
    ASSERT_TRUE(main);
    main->set_url(trusted_page());
    for (const auto& event : events) {
      SCOPED_TRACE(event.payload.dump());
      main->clear_operations();
      on_auth_deep_link(app, event.payload);
      EXPECT_EQ(seen(*main, candidates).links, event.links);
    }
  });
}

TEST(SignInLinks, TheLinkReachesTheScriptAsOneStringLiteral) {
  // Whatever the link holds, the script holds it as one JSON string: quotes,
  // backslashes and the line separators escaped, script text inert.
  const std::vector<std::string> links = {
      "quillmar://auth/callback?code=\");window.__pwned=1;(\"",
      "quillmar://auth/callback?code=a\\\"b",
      "quillmar://auth/callback?x=\n</script><script>window.__pwned=1</script>",
      "quillmar://auth/callback?x=\xE2\x80\xA8y\xE2\x80\xA9z",
  };
  for (const auto& link : links) {
    SCOPED_TRACE(link);
    const std::string script = auth_callback_script(link);
    const std::string open = "window.__quillmarAuthCallback(";
    const auto start = script.find(open);
    ASSERT_NE(start, std::string::npos);
    // Searched from the end, so that similar text inside a link cannot cut the literal short.
    const auto end = script.rfind(");})();");
    ASSERT_NE(end, std::string::npos);
    const std::string literal = script.substr(start + open.size(), end - start - open.size());
    // With exceptions turned off, invalid JSON gives a discarded value, which is not a string, so
    // the assertion below can print the literal.
    auto decoded = nlohmann::json::parse(literal, nullptr, false);
    ASSERT_TRUE(decoded.is_string()) << literal;
    EXPECT_EQ(decoded.get<std::string>(), link);
    EXPECT_EQ(literal.find('\n'), std::string::npos);
    // Decoding would not reveal these two: JSON allows U+2028 and U+2029 unescaped in a string, so
    // the raw text has to be searched.
    EXPECT_EQ(literal.find("\xE2\x80\xA8"), std::string::npos);
    EXPECT_EQ(literal.find("\xE2\x80\xA9"), std::string::npos);
  }
  // Text that is not UTF-8 cannot be a JSON string: the page gets an empty one.
  EXPECT_THAT(auth_callback_script("quillmar://x\xFF"), ::testing::HasSubstr("window.__quillmarAuthCallback(\"\");"));
}

// A later launch hands over only what on_second_instance uses: its path and
// its first link, so that the callback sees the same link it would have seen
// in the whole list.
TEST(SignInLinks, ALaterLaunchHandsOverItsPathAndFirstLinkOnly) {
  const std::string filler(100000, 'x');
  const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> cases = {
      {{}, {}},
      {{exe}, {exe}},
      {{exe, filler, "--flag"}, {exe}},
      {{exe, filler, callback, filler, "quillmar://b"}, {exe, callback}},
      {{exe, "quillmar:/x", "quillmar://"}, {exe, "quillmar://"}},
      {{callback, "quillmar://b"}, {callback}},
  };
  for (const auto& [argv, handed] : cases) {
    // The printed list is cut to 200 characters because the filler arguments are 100000 long.
    EXPECT_EQ(handed_over_arguments(argv), handed) << ::testing::PrintToString(argv).substr(0, 200);
  }
}

}  // namespace
}  // namespace qm::shell
