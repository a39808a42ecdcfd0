#include "shell/navigation_policy.hpp"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "config/hosts.hpp"
#include "framework/harness.hpp"

namespace qm::shell {
namespace {

using fw::headless::HeadlessApp;
using fw::headless::HeadlessWindow;
using fw::headless::testing::Harness;
using namespace std::chrono_literals;

std::string www(const std::string& rest) { return "https://" + config::www_host() + rest; }
std::string dev(const std::string& rest) { return "https://" + config::dev_host() + rest; }
std::string apex(const std::string& rest) { return "https://" + config::product_host() + rest; }
std::string www_login() { return www("/login.html"); }
std::string dev_login() { return dev("/login.html"); }

// What the policy did for one navigation.
struct Case {
  std::string page;     // what `main` shows
  std::string url;      // where it is about to go
  bool allowed = true;
  std::string browser;  // the URL handed to the system browser, if any
  std::string login;    // where `main` is sent afterwards, if anywhere
  bool reset = false;   // the overlay forgot the old page
  std::string later;    // what happens in the overlay or window afterwards: "show", "main" or nothing
};

std::vector<Case> cases() {
  const std::string app = www("/app/projects");
  const std::string idp = "https://" + config::identity_provider_host();
  const std::string backend = "https://project." + config::auth_backend_domain();
  const std::string untrusted = "https://untrusted.example/page";
  return {
      // The product's application pages stay in the window.
      {app, www("/app/settings"), true, "", "", true, ""},
      {app, www("/login.html"), true, "", "", true, ""},
      {app, www("/pricingx"), true, "", "", true, ""},
      {app, apex("/app"), true, "", "", true, ""},
      // Its marketing pages send the window to the login page of the same kind of host.
      {app, www("/"), false, "", www_login(), false, ""},
      {app, www("/.html"), false, "", www_login(), false, ""},
      {app, www("/Pricing/"), false, "", www_login(), false, ""},
      {app, www("/index.html"), false, "", www_login(), false, ""},
      {app, www("/contact/sales"), false, "", www_login(), false, ""},
      {app, www("/integrations/slack?x=1"), false, "", www_login(), false, ""},
      {app, dev("/about.html"), false, "", dev_login(), false, ""},
      {app, apex("/"), false, "", www_login(), false, ""},
      {app, www("/?desktop_auth=1"), false, "", www_login(), false, ""},
      // Plain http is never sent to the login page.
      {app, "http://" + config::www_host() + "/", true, "", "", true, ""},
      // Sign-in pages go to the system browser.
      {app, www("/login.html?desktop_auth=1"), false, www("/login.html?desktop_auth=1"), "", false, ""},
      {app, www("/login.html?x=1&desktop%5Fauth=1"), false, www("/login.html?x=1&desktop%5Fauth=1"), "", false, ""},
      {app, www("/login.html?&desktop+auth=2&desktop_auth=%31"), false,
       www("/login.html?&desktop+auth=2&desktop_auth=%31"), "", false, ""},
      {app, "http://" + config::www_host() + "/?desktop_auth=1", false,
       "http://" + config::www_host() + "/?desktop_auth=1", "", false, ""},
      {app, www("/login.html?desktop_auth=true"), true, "", "", true, ""},
      {app, www("/login.html?desktop_auth=01"), true, "", "", true, ""},
      {app, idp + "/oauth/authorize?client=1", false, idp + "/oauth/authorize?client=1", "", false, ""},
      {app, backend + "/auth/v1/authorize?provider=idp", false, backend + "/auth/v1/authorize?provider=idp", "", false,
       ""},
      {app, backend + "/auth/v1/authorizeX", false, backend + "/auth/v1/authorizeX", "", false, ""},
      {app, backend + "/auth/v1/token", true, "", "", true, ""},
      {app, "https://" + config::auth_backend_domain() + "/auth/v1/authorize", true, "", "", true, ""},
      // A sign-in match of any other scheme is kept out, and never opened.
      {app, "javascript://" + config::www_host() + "/?desktop_auth=1", false, "", "", false, ""},
      {app, "file://" + config::www_host() + "/x?desktop_auth=1", false, "", "", false, ""},
      {app, "quillmar-app://" + config::identity_provider_host() + "/", false, "", "", false, ""},
      // A move to another fragment of the same page keeps the overlay; a reload does not.
      {app + "#top", app + "#section", true, "", "", false, ""},
      {app, app + "#section", true, "", "", false, ""},
      {app, app, true, "", "", true, ""},
      {untrusted, "https://untrusted.example/other", true, "", "", true, ""},
      // The engine's own documents are page changes like any other.
      {app, "about:blank", true, "", "", true, ""},
      {app, "data:text/html,<p>a b</p>", true, "", "", true, ""},
      // Private links act only for a trusted page, and never load.
      {app, "quillmar-tarn://show", false, "", "", false, "show"},
      {app, "quillmar-tarn://main", false, "", "", false, "main"},
      {dev("/app"), "quillmar-tarn://show", false, "", "", false, "show"},
      {app, "quillmar-tarn://other", false, "", "", false, ""},
      {untrusted, "quillmar-tarn://show", false, "", "", false, ""},
      {"quillmar-asset://localhost/index.html", "quillmar-tarn://main", false, "", "", false, ""},
      {"http://" + config::www_host() + "/app", "quillmar-tarn://show", false, "", "", false, ""},
      {app, "quillmar-tarn:%zz", false, "", "", false, ""},
      // The private link's host is compared as written, as the engine keeps it.
      {app, "quillmar-tarn://SHOW", false, "", "", false, ""},
      {app, "quillmar-tarn://Main", false, "", "", false, ""},
      // What the engine leaves raw in a URL is read, and the text goes on as the engine wrote it.
      {app, idp + "/signin?next=a|b", false, idp + "/signin?next=a|b", "", false, ""},
      {app, idp + "/signin?next={a}^b`", false, idp + "/signin?next={a}^b`", "", false, ""},
      {app, idp + "/signin#a#b", false, idp + "/signin#a#b", "", false, ""},
      {app, www("/login.html?desktop_auth=1&r=a|b"), false, www("/login.html?desktop_auth=1&r=a|b"), "", false, ""},
      {app, www("/login.html?r=%&desktop_auth=%31"), false, www("/login.html?r=%&desktop_auth=%31"), "", false, ""},
      {app, www("/pricing?x=|"), false, "", www_login(), false, ""},
      {app, www("/pricing?x=%zz"), false, "", www_login(), false, ""},
      {app, www("/app/a|b"), true, "", "", true, ""},
      // A web page whose URL still cannot be read stays out, and nothing else happens.
      {app, "https://ex%61mple.com/", false, "", "", false, ""},
      {app, "https://" + config::identity_provider_host() + "|x/", false, "", "", false, ""},
      {app, "HTTP://h:99999/", false, "", "", false, ""},
      {app, "https://h/\xC3\xA9", false, "", "", false, ""},
  };
}

// The policy's effects, in the order they happened.
struct Recorder {
  std::vector<std::string> log;
  NavigationEffects effects() {
    NavigationEffects e;
    e.open_overlay = [this](fw::AppHandle&, bool voice) { log.push_back(voice ? "open voice" : "open chat"); };
    e.end_presentation = [this](fw::AppHandle&) { log.push_back("end presentation"); };
    e.reset_for_page_change = [this](fw::AppHandle&) { log.push_back("reset"); };
    return e;
  }
};

std::vector<std::string> navigations(const HeadlessWindow& window) {
  std::vector<std::string> out;
  for (const auto& op : window.operations()) {
    if (op.rfind("navigate ", 0) == 0) out.push_back(op.substr(9));
  }
  return out;
}

std::vector<std::string> later_steps(const Case& c) {
  if (c.later == "show") return {"open chat"};
  if (c.later == "main") return {"end presentation"};
  return {};
}

TEST(MainNavigation, DecidesEachKindOfUrl) {
  Harness h;
  Recorder recorder;
  const auto effects = recorder.effects();
  std::vector<std::string> expected_logins;
  std::vector<std::string> logins_seen;
  h.run(
      [&](HeadlessApp& app) {
        auto main = Harness::open(app, Harness::window("main"));
        ASSERT_TRUE(main);
        auto opener = h.platform.opener();
        for (const auto& c : cases()) {
          SCOPED_TRACE(c.page + " -> " + c.url);
          main->set_url(c.page);
          main->clear_operations();
          recorder.log.clear();
          const auto opened_before = opener->url_calls().size();

          EXPECT_EQ(on_main_navigation(app, c.url, effects), c.allowed);
          EXPECT_EQ(recorder.log, c.reset ? std::vector<std::string>{"reset"} : std::vector<std::string>{});
          const auto calls = opener->url_calls();
          std::vector<std::string> opened;
          for (auto i = opened_before; i < calls.size(); ++i) opened.push_back(calls[i].url);
          EXPECT_EQ(opened, c.browser.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.browser});

          // What comes after the answer.
          recorder.log.clear();
          const auto steps = later_steps(c);
          if (!c.login.empty()) {
            expected_logins.push_back(c.login);
            EXPECT_TRUE(app.pump_until([&] { return !navigations(*main).empty(); }, 5s));
            EXPECT_EQ(navigations(*main), std::vector<std::string>{c.login});
          }
          if (!steps.empty()) {
            EXPECT_TRUE(app.pump_until([&] { return recorder.log.size() >= steps.size(); }, 5s));
            EXPECT_EQ(recorder.log, steps);
          }
          if (c.later == "main") {
            EXPECT_THAT(main->operations(), ::testing::ElementsAre("unminimize", "show", "set_focus"));
          }
          for (const auto& login : navigations(*main)) logins_seen.push_back(login);
        }
        // Nothing else comes late: no login, no overlay step the table did not expect.
        recorder.log.clear();
        main->clear_operations();
        (void)app.pump_until([] { return false; }, 300ms);
        EXPECT_EQ(navigations(*main), std::vector<std::string>{});
        EXPECT_EQ(recorder.log, std::vector<std::string>{});
      },
      [](fw::AppBuilder& builder) { builder.add_service(fw::ServiceKind::Opener); });
  EXPECT_EQ(logins_seen, expected_logins);
}

// The step after the answer is queued on the main thread itself, so that it
// needs no task of the runtime: here none can run any more.
TEST(MainNavigation, TheStepAfterTheAnswerComesInTheNextPumpWithoutATask) {
  Harness h;
  Recorder recorder;
  const auto effects = recorder.effects();
  h.run([&](HeadlessApp& app) {
    auto main = Harness::open(app, Harness::window("main"));
    ASSERT_TRUE(main);
    main->set_url(www("/app/projects"));
    (void)app.runtime().drain(app.os().clock(), os::Duration::zero());
    EXPECT_FALSE(on_main_navigation(app, "quillmar-tarn://show", effects));
    EXPECT_EQ(recorder.log, std::vector<std::string>{}) << "not inside the decision";
    app.pump();
    EXPECT_EQ(recorder.log, std::vector<std::string>{"open chat"});
  });
}

TEST(MainNavigation, WithoutWindowMainEveryPageResetsAndPrivateLinksDoNothing) {
  Harness h;
  Recorder recorder;
  const auto effects = recorder.effects();
  h.run([&](HeadlessApp& app) {
    EXPECT_TRUE(on_main_navigation(app, www("/app#a"), effects));
    EXPECT_FALSE(on_main_navigation(app, "quillmar-tarn://show", effects));
    EXPECT_FALSE(on_main_navigation(app, "quillmar-tarn://main", effects));
    // Without the opener service a sign-in page is still kept out.
    EXPECT_FALSE(on_main_navigation(app, "https://" + config::identity_provider_host() + "/", effects));
    (void)app.pump_until([] { return false; }, 300ms);
  });
  EXPECT_EQ(recorder.log, std::vector<std::string>{"reset"});
}

// As the window's hook: answers alone act on nothing, a denial is acted on
// once, and a private link that a server redirects to does nothing.
TEST(MainNavigation, AsTheHookActsOnceForEachDenialAndNeverOnARedirectToAPrivateLink) {
  Harness h;
  Recorder recorder;
  std::vector<std::string> opened;
  h.run(
      [&](HeadlessApp& app) {
        auto config = Harness::window("main");
        config.on_navigation = main_navigation_handler(app.weak_handle(), recorder.effects());
        auto main = Harness::open(app, std::move(config));
        ASSERT_TRUE(main);
        const std::string page = www("/app/projects");
        const std::string sign_in = "https://project." + config::auth_backend_domain() + "/auth/v1/authorize?p=1";
        main->set_url(page);
        recorder.log.clear();

        EXPECT_FALSE(main->load_page(sign_in, {true, {}}));
        EXPECT_FALSE(main->load_page("https://untrusted.example/redir", {true, {"quillmar-tarn://show"}}));
        EXPECT_FALSE(main->load_page("quillmar-tarn://show", {true, {}}));
        (void)app.pump_until([&] { return !recorder.log.empty(); }, 5s);
        for (const auto& call : h.platform.opener()->url_calls()) opened.push_back(call.url);
      },
      [](fw::AppBuilder& builder) { builder.add_service(fw::ServiceKind::Opener); });
  EXPECT_EQ(opened, std::vector<std::string>{"https://project." + config::auth_backend_domain() + "/auth/v1/authorize?p=1"});
  // The untrusted page's request was allowed (a page change), its redirect did nothing; the page's own link opened.
  EXPECT_EQ(recorder.log, (std::vector<std::string>{"open chat"}));
}

// A page that denies itself navigations in a loop opens the browser at most
// once a second; the user's own clicks each open it.
TEST(MainNavigation, DenialsWithoutAGestureOpenTheBrowserAtMostOnceASecond) {
  Harness h;
  std::vector<std::string> opened;
  h.run(
      [&](HeadlessApp& app) {
        auto config = Harness::window("main");
        config.on_navigation = main_navigation_handler(app.weak_handle(), Recorder().effects());
        auto main = Harness::open(app, std::move(config));
        ASSERT_TRUE(main);
        main->set_url("https://untrusted.example/page");
        const std::string idp = "https://" + config::identity_provider_host() + "/signin?n=";
        const auto burst = [&](const std::string& tag, int count, bool gesture) {
          for (int i = 0; i < count; ++i) EXPECT_FALSE(main->load_page(idp + tag + std::to_string(i), {gesture, {}}));
        };
        burst("a", 50, false);
        h.os->fake_clock().advance(std::chrono::milliseconds(999));
        burst("b", 5, false);
        h.os->fake_clock().advance(std::chrono::milliseconds(1));
        burst("c", 5, false);
        burst("d", 3, true);
        h.os->fake_clock().advance(std::chrono::seconds(5));
        // A redirect of a navigation without a gesture counts as one too.
        EXPECT_FALSE(main->load_page("https://untrusted.example/go", {false, {idp + "e0"}}));
        EXPECT_FALSE(main->load_page("https://untrusted.example/go", {false, {idp + "e1"}}));
        for (const auto& call : h.platform.opener()->url_calls()) opened.push_back(call.url);
      },
      [](fw::AppBuilder& builder) { builder.add_service(fw::ServiceKind::Opener); });
  std::vector<std::string> expected;
  for (const char* tag : {"a0", "c0", "d0", "d1", "d2", "e0"}) {
    expected.push_back("https://" + config::identity_provider_host() + "/signin?n=" + tag);
  }
  EXPECT_EQ(opened, expected);
}

}  // namespace
}  // namespace qm::shell
