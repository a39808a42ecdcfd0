// Navigations: the hook and failed loads.
#include "harness.hpp"
#include "conformance/http_server.hpp"

namespace qm::fw::gtk_test {
namespace {

std::string stage_text(const NavigationRequest& r) {
  return std::string(navigation_stage_name(r.stage)) + " " + r.url + (r.redirected ? " redirected" : "") +
         (r.user_gesture ? " gesture" : "");
}

// Each stage of a top-level navigation reaches the hook, and nothing a frame
// does ever does, not even a frame going to a scheme no one serves.
TEST_F(GtkBackend, NavigationHookSeesTopLevelNavigationsOnlyWithTheirStage) {
  conformance::HttpServer server({{"/redirect", conformance::redirect_response("/target")},
                                  {"/target", conformance::html_response("<!doctype html>target")},
                                  {"/onward", conformance::redirect_response("/denied")},
                                  {"/denied", conformance::html_response("<!doctype html>denied")},
                                  {"/to-private", conformance::redirect_response("quillmar-tarn://show")},
                                  {"/frame-denied", conformance::html_response("<!doctype html>framed")}});
  const std::string remote = server.origin();
  pages_["/index.html"] = html("<!doctype html><iframe src=\"/frame.html\"></iframe>");
  pages_["/frame.html"] = html("<!doctype html><script>parent.frameSawInit = typeof window.initOrder;</script>");
  pages_["/second.html"] = html("<!doctype html>second");
  auto hook = std::make_shared<Log>();
  const int code = run([&, this](AppHandle& app) -> Result<void> {
    auto config = main_window();
    config.initialization_scripts = {"window.initOrder = 'top';"};
    config.on_navigation = [hook](const NavigationRequest& request) {
      // Answers alone are asked for frames too; only what the hook acts on is the top frame's.
      if (!request.answer_only) hook->add(stage_text(request));
      return request.url.find("denied") == std::string::npos;
    };
    auto window = app.create_window(std::move(config));
    if (!window) return window.error();
    drive([&, window = window.value()](AppHandle& app) {
      ASSERT_TRUE(wait_loaded(app, *window));
      // The frame loaded, without the top frame's initialization script and unseen by the hook.
      ASSERT_TRUE(eventually([&] { return evaluate_json(app, *window, "window.frameSawInit || null") == "undefined"; }));
      EXPECT_EQ(hook->entries(), (std::vector<std::string>{"before-request " + index_url, "response " + index_url}));

      // The frame goes to a private scheme and through a server redirect; the
      // top frame then goes to the private scheme itself (a script counts as a gesture).
      const std::string frame = "document.querySelector('iframe').contentWindow.location.href = ";
      EXPECT_EQ(evaluate_json(app, *window, frame + "'quillmar-tarn://show'; 1"), 1);
      EXPECT_EQ(evaluate_json(app, *window,
                              "const f = document.createElement('iframe'); f.src = '" + remote +
                                  "/redirect'; document.body.appendChild(f); 1"),
                1);
      ASSERT_TRUE(eventually([&] { return server.requested("/target"); }));
      // A URL the hook denies still loads in a frame: only the top frame's request is held back.
      EXPECT_EQ(evaluate_json(app, *window,
                              "const g = document.createElement('iframe'); g.src = '" + remote +
                                  "/frame-denied'; document.body.appendChild(g); 1"),
                1);
      ASSERT_TRUE(eventually([&] { return server.requested("/frame-denied"); }));
      EXPECT_EQ(evaluate_json(app, *window, "location.href = 'quillmar-tarn://show'; 1"), 1);
      ASSERT_TRUE(hook->wait_for("before-request quillmar-tarn://show gesture"));
      EXPECT_EQ(window->url(), index_url) << "nothing loads for a scheme no one serves";

      // The program's own navigation is asked before its request.
      ASSERT_TRUE(window->navigate(remote + "/redirect"));
      ASSERT_TRUE(wait_loaded(app, *window, remote + "/target"));
      // A page's: before its request, then at the redirect, with its gesture.
      EXPECT_EQ(evaluate_json(app, *window, "location.href = '/onward'; 1"), 1);
      ASSERT_TRUE(hook->wait_for("redirect " + remote + "/denied redirected gesture"));
      std::this_thread::sleep_for(300ms);
      EXPECT_EQ(window->url(), remote + "/target") << "denied at the redirect, nothing of it shows";
      EXPECT_FALSE(server.requested("/denied")) << "the denied redirect target was never requested";
      EXPECT_EQ(evaluate_json(app, *window, "location.href"), remote + "/target") << "the page lives on";
      // Denied before its first request: none leaves, and the page stays.
      EXPECT_EQ(evaluate_json(app, *window, "location.href = '/denied?first'; 1"), 1);
      ASSERT_TRUE(hook->wait_for("before-request " + remote + "/denied?first gesture"));
      EXPECT_EQ(evaluate_json(app, *window, "location.href"), remote + "/target") << "the page lives on";

      // A server's redirect to a private link: the engine refuses a redirect to a scheme
      // that is not http(s) itself, and the hook is never asked.
      EXPECT_EQ(evaluate_json(app, *window, "location.href = '/to-private'; 1"), 1);
      ASSERT_TRUE(eventually([&] { return server.requested("/to-private"); }));
      std::this_thread::sleep_for(1000ms);
      ASSERT_TRUE(window->navigate("quillmar-asset://localhost/second.html"));
      ASSERT_TRUE(wait_loaded(app, *window, "quillmar-asset://localhost/second.html"));
      // Same-document changes are committed URLs too, and no navigation.
      EXPECT_EQ(evaluate_json(app, *window, "history.pushState({}, '', '/pushed'); 1"), 1);
      EXPECT_TRUE(eventually([&] { return window->url() == "quillmar-asset://localhost/pushed"; }));
    });
    return {};
  });
  EXPECT_EQ(code, 7);
  const std::string second = "quillmar-asset://localhost/second.html";
  EXPECT_EQ(hook->entries(),
            (std::vector<std::string>{"before-request " + index_url, "response " + index_url,
                                      "before-request quillmar-tarn://show gesture",
                                      "before-request " + remote + "/redirect",
                                      "response " + remote + "/target redirected",
                                      "redirect " + remote + "/denied redirected gesture",
                                      "before-request " + remote + "/denied?first gesture", "before-request " + second,
                                      "response " + second}));
}

// The engine's own documents (about:, data:, blob:) are offered too when the
// top frame goes there, though no request leaves; a frame going there is not.
TEST_F(GtkBackend, NavigationHookSeesTheTopFrameGoToTheEnginesOwnDocuments) {
  pages_["/index.html"] = html("<!doctype html><iframe src=\"/frame.html\"></iframe>");
  pages_["/frame.html"] = html("<!doctype html>frame");
  auto hook = std::make_shared<Log>();
  const int code = run([&, this](AppHandle& app) -> Result<void> {
    auto config = main_window();
    config.on_navigation = [hook](const NavigationRequest& request) {
      if (!request.answer_only) hook->add(stage_text(request));
      return true;
    };
    auto window = app.create_window(std::move(config));
    if (!window) return window.error();
    drive([&, window = window.value()](AppHandle& app) {
      ASSERT_TRUE(wait_loaded(app, *window));
      const std::string frame = "document.querySelector('iframe').contentWindow.location.href = ";
      EXPECT_EQ(evaluate_json(app, *window, frame + "'about:blank#frame'; 1"), 1);
      EXPECT_EQ(evaluate_json(app, *window, frame + "'data:text/html,<p>frame</p>'; 1"), 1);
      std::this_thread::sleep_for(500ms);
      EXPECT_EQ(evaluate_json(app, *window, "location.href = 'about:blank'; 1"), 1);
      ASSERT_TRUE(wait_loaded(app, *window, "about:blank"));
    });
    return {};
  });
  EXPECT_EQ(code, 7);
  EXPECT_EQ(hook->entries(), (std::vector<std::string>{"before-request " + index_url, "response " + index_url,
                                                       "response about:blank gesture"}));
}

TEST_F(GtkBackend, AFailedMainFrameLoadKeepsTheCurrentPage) {
  use_test_commands();
  pages_["/index.html"] = html("<!doctype html><script>window.marker = 'kept';</script>index");
  const int code = run([this](AppHandle& app) -> Result<void> {
    auto window = app.create_window(main_window());
    if (!window) return window.error();
    drive([this, window = window.value()](AppHandle& app) {
      ASSERT_TRUE(wait_loaded(app, *window));
      const std::vector<std::pair<std::string, std::function<void()>>> attempts = {
          {"navigate", [&] { ASSERT_TRUE(window->navigate("https://no-such-host.invalid/login")); }},
          {"page", [&] { EXPECT_EQ(evaluate_json(app, *window, "location.href = 'https://other.invalid/'; 1"), 1); }},
      };
      for (const auto& [how, attempt] : attempts) {
        SCOPED_TRACE(how);
        const auto commits = [&] {
          std::size_t n = 0;
          for (const auto& entry : loads_->entries()) n += entry.rfind("committed ", 0) == 0;
          return n;
        };
        const std::size_t commits_before = commits();
        const std::size_t before = finished_loads();
        attempt();
        ASSERT_TRUE(eventually([&] { return finished_loads() > before; })) << "the failed load never finished";
        // WebKit's error page would be a load of its own, at the failing URL: give it the time to show.
        std::this_thread::sleep_for(500ms);
        EXPECT_EQ(evaluate_json(app, *window, "[location.href, window.marker || null]"),
                  nlohmann::json({index_url, "kept"}));
        EXPECT_EQ(window->url(), index_url);
        EXPECT_EQ(commits(), commits_before) << "no new document was committed";
        // Still the same document for the bridge.
        ASSERT_TRUE(start_page_call(app, *window, how, "__quillmarInvoke('echo', {how: '" + how + "'})"));
        EXPECT_EQ(page_call_outcome(app, *window, how), nlohmann::json({{"value", {{"how", how}}}}));
      }
    });
    return {};
  });
  EXPECT_EQ(code, 7);
}

}  // namespace
}  // namespace qm::fw::gtk_test
