// The navigation policy and the sign-in links as the program sets them up,
// on the headless backend.
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "config/hosts.hpp"
#include "framework/headless/headless_platform.hpp"
#include "shell/run.hpp"
#include "shell/sign_in_links.hpp"

namespace qm::shell {
namespace {

using os::fake::FakeOs;
using fw::headless::HeadlessApp;
using fw::headless::HeadlessPlatform;
using fw::headless::HeadlessWindow;
using fw::headless::PageNavigation;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;
using namespace std::chrono_literals;

// Runs the whole program on a fresh folder for each test and lets the test act from inside the
// running app.
class LinksAtStartup : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name together keep parallel runs and neighbouring tests apart.
    root_ = std::filesystem::temp_directory_path() / ("qm-links-" + std::to_string(::getpid()) + "-" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // An earlier process with the same id may have left files behind, and state found at startup
    // could change the result.
    std::filesystem::remove_all(root_);
    os_ = std::make_shared<FakeOs>(root_);
    platform_ = std::make_unique<HeadlessPlatform>(os_);
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  // Returns once the program has ended, so the driving code may capture a test's locals by
  // reference. If window main is missing, the driving code is skipped and the test fails.
  void run_program(std::function<void(HeadlessApp&, HeadlessWindow&)> drive) {
    platform_->set_driver([drive = std::move(drive)](HeadlessApp& app) {
      auto main = app.headless_window("main");
      ASSERT_TRUE(main);
      drive(app, *main);
    });
    ::testing::internal::CaptureStderr();
    const int code = run(*platform_);
    (void)::testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, 0);
  }

  // Looks for the exact recorded operation, which shows that a navigation was asked for even if
  // the page has not changed yet.
  static bool navigated_to(const HeadlessWindow& window, const std::string& url) {
    for (const auto& op : window.operations()) {
      if (op == "navigate " + url) return true;
    }
    return false;
  }

  std::filesystem::path root_;
  std::shared_ptr<FakeOs> os_;
  std::unique_ptr<HeadlessPlatform> platform_;
};

TEST_F(LinksAtStartup, WindowMainFollowsTheNavigationPolicy) {
  const std::string login = config::login_url();
  const std::string app_page = "https://" + config::www_host() + "/app";
  const std::string idp = "https://" + config::identity_provider_host() + "/authorize?client=desktop";
  run_program([&](HeadlessApp& app, HeadlessWindow& main) {
    // A marketing page reached by a redirect is refused there, and the window goes to the login page.
    EXPECT_FALSE(main.load_page(app_page, PageNavigation{true, {"https://" + config::www_host() + "/pricing"}}));
    // The move to the login page is not expected to be complete when load_page returns, so the
    // request and then the resulting address are each awaited for up to five seconds.
    EXPECT_TRUE(app.pump_until([&] { return navigated_to(main, login); }, 5s));
    EXPECT_TRUE(app.pump_until([&] { return main.url() == login; }, 5s));

    // The sign-in provider's page is refused in the window and handed to the opener instead,
    // exactly once, while the window stays on the login page.
    EXPECT_FALSE(main.load_page(idp, PageNavigation{true, {}}));
    ASSERT_EQ(platform_->opener()->url_calls().size(), 1u);
    EXPECT_EQ(platform_->opener()->url_calls()[0].url, idp);
    EXPECT_EQ(main.url(), login);

    // The same address that was refused above loads when no marketing page lies on the way, so it
    // was the redirect that decided.
    EXPECT_TRUE(main.load_page(app_page));
    EXPECT_EQ(main.url(), app_page);
  });
}

TEST_F(LinksAtStartup, SignInLinksReachTheTrustedPage) {
  const std::string link = "quillmar://auth/callback?code=1";
  const std::string other = "quillmar://auth/callback?code=2";
  run_program([&](HeadlessApp& app, HeadlessWindow& main) {
    EXPECT_EQ(platform_->url_scheme()->registered(), std::vector<std::string>{sign_in_scheme});

    // On the local splash page nothing is handed on.
    main.clear_operations();
    // The link arrives as an argument of a second launch, after the program's path.
    ASSERT_TRUE(app.second_launch({{"/usr/bin/quillmar", link}, "/"}));
    app.pump();
    EXPECT_THAT(main.operations(), Not(Contains("eval " + auth_callback_script(link))));
    // Although the link is not handed on, the second launch still brings the window to the front.
    EXPECT_THAT(main.operations(), Contains("set_focus"));

    ASSERT_TRUE(main.load_page("https://" + config::www_host() + "/app"));
    // Drops what was recorded so far, so that the scripts collected below come from the two
    // deliveries that follow.
    main.clear_operations();
    ASSERT_TRUE(app.second_launch({{"/usr/bin/quillmar", link}, "/"}));
    app.pump();
    // The second route for a link: an event whose payload is an array of links. Using another code
    // here lets the result show which route delivered what.
    app.events().emit(fw::deep_link_event, nlohmann::json::array({other}));
    app.pump();
    std::vector<std::string> evaluated;
    for (const auto& op : main.operations()) {
      // Skips the five characters of "eval " and keeps the script itself.
      if (op.rfind("eval ", 0) == 0) evaluated.push_back(op.substr(5));
    }
    // Each link is evaluated once, in order of arrival; a duplicate or an additional script would
    // fail the match.
    EXPECT_THAT(evaluated, ElementsAre(auth_callback_script(link), auth_callback_script(other)));
  });
}

}  // namespace
}  // namespace qm::shell
