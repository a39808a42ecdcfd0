// The page's requests beyond navigating: the default answers and the handlers'.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "harness.hpp"

namespace qm::fw::headless::testing {
namespace {

using ::testing::ElementsAre;

// A refusal must leave a note on stderr that starts with the window's label, besides the refusing
// answer itself.
TEST(PagePolicies, EveryRequestIsRefusedWithoutAHandler) {
  Harness h;
  h.run([&](HeadlessApp& app) {
    auto w = Harness::open(app, Harness::window("main"));
    ASSERT_TRUE(w);
    ::testing::internal::CaptureStderr();
    // This call gives no answer to check, so its refusal shows only in the note and in the window
    // count below.
    w->request_new_window("https://a.example/", true);
    EXPECT_FALSE(w->request_permission({Permission::Camera, Permission::Microphone}));
    EXPECT_EQ(w->request_download("https://a.example/f", "f.bin"), std::nullopt);
    // The whole captured text is compared, so one more line written to stderr during the three
    // requests would fail the test.
    const std::string notes = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(notes,
              "main: refused a new window for https://a.example/\n"
              "main: refused a permission request (camera, microphone) from quillmar-asset://localhost/index.html\n"
              "main: cancelled a download of https://a.example/f\n");
    EXPECT_EQ(app.windows().size(), 1u);
  });
}

// Only the permission and download handlers throw in the second round; on_new_window records its
// request in both.
TEST(PagePolicies, HandlersAnswerAndAFailingOneRefuses) {
  for (const bool throws : {false, true}) {
    SCOPED_TRACE(throws ? "throwing handlers" : "handlers");
    Harness h;
    h.run([&](HeadlessApp& app) {
      std::vector<std::string> told;
      auto config = Harness::window("main");
      config.on_new_window = [&](Window& window, const NewWindowRequest& r) {
        told.push_back(window.label() + " " + r.url + (r.user_gesture ? " gesture" : ""));
      };
      config.on_permission = [&](Window&, const PermissionRequest& r) {
        if (throws) throw std::runtime_error("no");
        // Grants a request only when it asks for exactly Geolocation, so the Notifications request
        // below is refused even in the round without throws.
        return r.asked == std::vector<Permission>{Permission::Geolocation};
      };
      config.on_download = [&](Window&, const DownloadRequest& r) -> std::optional<std::string> {
        if (throws) throw std::runtime_error("no");
        return "/tmp/" + r.suggested_filename;
      };
      auto w = Harness::open(app, std::move(config));
      ASSERT_TRUE(w);
      w->request_new_window("https://a.example/", false);
      // A throw must come back as a refusal and not leave request_permission: the expected answer
      // is true with plain handlers and false with throwing ones.
      EXPECT_EQ(w->request_permission({Permission::Geolocation}), !throws);
      EXPECT_FALSE(w->request_permission({Permission::Notifications}));
      EXPECT_EQ(w->request_download("https://a.example/f", "f.bin"),
                throws ? std::nullopt : std::optional<std::string>("/tmp/f.bin"));
      // The request carried no user gesture, so the entry has no " gesture" suffix.
      EXPECT_THAT(told, ElementsAre("main https://a.example/"));
    });
  }
}

// Without a handler an ended web process reloads the committed page, but not
// again before that reload has loaded.
TEST(PagePolicies, AnEndedWebProcessReloadsOnceUntilAPageLoads) {
  for (const bool with_handler : {false, true}) {
    SCOPED_TRACE(with_handler ? "with a handler" : "the default");
    Harness h;
    h.run([&](HeadlessApp& app) {
      std::vector<std::string> seen;
      auto config = Harness::window("main");
      // Only commits are recorded; the other load events would add entries and upset the exact
      // lists below.
      config.page_load_listeners = {[&](Window&, PageLoadEvent event, const std::string& url) {
        if (event == PageLoadEvent::Committed) seen.push_back("load " + url);
      }};
      if (with_handler) {
        config.on_web_process_end = [&](Window&, WebProcessEnd end) { seen.push_back(web_process_end_name(end)); };
      }
      auto w = Harness::open(app, std::move(config));
      ASSERT_TRUE(w);
      ASSERT_TRUE(w->load_page("https://a.example/"));
      w->end_web_process(WebProcessEnd::Crashed);
      w->end_web_process(WebProcessEnd::Crashed);  // before the reload ran: left alone
      app.pump();
      w->end_web_process(WebProcessEnd::MemoryLimit);  // the reload loaded: reloads again
      app.pump();
      if (with_handler) {
        // A handler takes the place of the default reload, so the page is loaded once and each of
        // the three ends is reported, including the second crash that the default leaves alone.
        EXPECT_THAT(seen, ElementsAre("load https://a.example/", "crashed", "crashed", "exceeded its memory limit"));
      } else {
        // Three ends give two reloads: the first entry is the test's own load, the second answers
        // both crashes, and the third answers the memory limit.
        EXPECT_THAT(seen, ElementsAre("load https://a.example/", "load https://a.example/", "load https://a.example/"));
      }
    });
  }
}

}  // namespace
}  // namespace qm::fw::headless::testing
