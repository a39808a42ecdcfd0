// Local pages, their policy and the initialization scripts.
#include "harness.hpp"
#include "conformance/http_server.hpp"

namespace qm::fw::gtk_test {
namespace {

// The page's own scripts record what they saw in window properties, and the test reads those
// afterwards through evaluate_json.
TEST_F(GtkBackend, ServesLocalPagesWithTheirPolicyAfterTheInitializationScripts) {
  // Each entry holds body, content type and policy. 'self' lets /app.js run but not the inline
  // script, as nothing in the policy allows inline code.
  pages_["/index.html"] = {
      "<!doctype html><html><head>"
      "<script>window.inlineRan = true;</script>"
      "<script src=\"/app.js\"></script>"
      "</head><body>index</body></html>",
      "text/html", "default-src 'self'"};
  // The first statement copies initOrder the moment the script runs, so a later change cannot hide
  // a late initialization script. /missing.js has no entry in pages_, and its fetch must reject,
  // not resolve with an error status.
  pages_["/app.js"] = {
      "window.sawAtStart = window.initOrder || null; window.externalRan = true;"
      "fetch('/missing.js').catch(() => { window.missingFailed = true; });"
      "fetch('/data.json').then(r => r.json()).then(d => { window.fetched = d; });",
      "text/javascript", ""};
  pages_["/data.json"] = {R"({"from":"data"})", "application/json", ""};
  const int code = run([this](AppHandle& app) -> Result<void> {
    auto config = main_window();
    // The second script appends, so the result depends on order: as listed they give "ab", while
    // reversed they would end at "a".
    config.initialization_scripts = {"window.initOrder = 'a';", "window.initOrder += 'b';"};
    auto window = app.create_window(std::move(config));
    if (!window) return window.error();
    drive([window = window.value()](AppHandle& app) {
      ASSERT_TRUE(wait_loaded(app, *window));
      const auto seen = evaluate_json(app, *window,
                                      "({order: window.sawAtStart, inline: window.inlineRan === true,"
                                      " external: window.externalRan === true,"
                                      " origin: location.origin, secure: window.isSecureContext})");
      EXPECT_EQ(seen, nlohmann::json({{"order", "ab"},
                                      {"inline", false},  // the response's policy blocks inline script
                                      {"external", true},
                                      {"origin", "quillmar-asset://localhost"},
                                      {"secure", true}}));
      // Its own assets are same-origin to it; a missing one is an error.
      EXPECT_TRUE(eventually([&] {
        // Both fetches settle some time after the load, so this polls; before that it reads
        // [null,false].
        return evaluate_json(app, *window, "[window.fetched || null, window.missingFailed === true]") ==
               nlohmann::json::parse(R"([{"from":"data"},true])");
      }));
    });
    return {};
  });
  EXPECT_EQ(code, 7);
  // The request did arrive, so the fetch failed for want of the file and not because the policy
  // blocked it.
  EXPECT_TRUE(requests_->contains("/missing.js"));
  EXPECT_TRUE(loads_->contains("started " + index_url));
  EXPECT_TRUE(loads_->contains("finished " + index_url));
}

// A window's local pages have the engine connect ahead to the window's origins
// and request nothing there; another window's pages connect to nothing.
TEST_F(GtkBackend, LocalPagesConnectAheadToTheirWindowsOrigins) {
  // It has no routes, since only its count of connections and the absence of a request matter.
  conformance::HttpServer server({});
  const int code = run([&, this](AppHandle& app) -> Result<void> {
    auto plain = app.create_window(main_window());
    if (!plain) return plain.error();
    auto config = main_window();
    config.label = "ahead";
    config.preconnect = {server.origin()};
    // The config is copied into the lambda, which is mutable so that the copy can be moved into
    // create_window later.
    drive([&server, plain = plain.value(), config](AppHandle& app) mutable {
      ASSERT_TRUE(wait_loaded(app, *plain));
      std::this_thread::sleep_for(500ms);
      // Has to be checked before the second window exists: the count belongs to the server and
      // does not say which window connected.
      EXPECT_EQ(server.connections(), 0);
      std::shared_ptr<Window> ahead;
      // Windows are created on the main thread, while these checks run outside it. If creation
      // fails, ahead stays null and the assertion after this stops the test.
      ASSERT_TRUE(run_on_main(app, [&] {
        auto created = app.create_window(std::move(config));
        if (created) ahead = created.value();
      }));
      ASSERT_TRUE(ahead);
      ASSERT_TRUE(wait_loaded(app, *ahead));
      // Exactly one connection for the one origin listed, and the next check shows that no request
      // for "/" followed on it.
      EXPECT_TRUE(eventually([&] { return server.connections() == 1; }));
      EXPECT_FALSE(server.requested("/"));
    });
    return {};
  });
  EXPECT_EQ(code, 7);
}

}  // namespace
}  // namespace qm::fw::gtk_test
