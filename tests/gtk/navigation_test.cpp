// Navigations: the hook and failed loads.
#include "harness.hpp"

namespace qm::fw::gtk_test {
namespace {

TEST_F(GtkBackend, NavigationHookSeesTopLevelNavigationsOnly) {
  pages_["/index.html"] = html("<!doctype html><iframe src=\"/frame.html\"></iframe>");
  pages_["/frame.html"] = html("<!doctype html><script>parent.frameSawInit = typeof window.initOrder;</script>");
  pages_["/denied.html"] = html("<!doctype html>denied");
  pages_["/second.html"] = html("<!doctype html>second");
  auto hook = std::make_shared<Log>();
  const int code = run([&, this](AppHandle& app) -> Result<void> {
    auto config = main_window();
    config.initialization_scripts = {"window.initOrder = 'top';"};
    config.on_navigation = [hook](const std::string& url) {
      hook->add(url);
      return url.find("denied") == std::string::npos;
    };
    auto window = app.create_window(std::move(config));
    if (!window) return window.error();
    drive([&, window = window.value()](AppHandle& app) {
      ASSERT_TRUE(wait_loaded(app, *window));
      // The frame loaded, without the top frame's initialization script and unseen by the hook.
      ASSERT_TRUE(eventually([&] { return evaluate_json(app, *window, "window.frameSawInit || null") == "undefined"; }));
      EXPECT_EQ(hook->entries(), std::vector<std::string>{index_url});

      ASSERT_TRUE(window->navigate("quillmar-asset://localhost/denied.html"));
      ASSERT_TRUE(hook->wait_for("quillmar-asset://localhost/denied.html"));
      // That load is over before the next request, which is then refused before it starts.
      ASSERT_TRUE(eventually([&] { return finished_loads() == 2; }));
      // A private scheme never reaches the hook, and nothing loads.
      ASSERT_TRUE(window->navigate("quillmar-tarn://show"));
      std::this_thread::sleep_for(300ms);
      EXPECT_EQ(evaluate_json(app, *window, "location.href"), index_url);
      EXPECT_EQ(window->url(), index_url);

      // Same-document changes are committed URLs too.
      EXPECT_EQ(evaluate_json(app, *window, "history.pushState({}, '', '/pushed'); 1"), 1);
      EXPECT_TRUE(eventually([&] { return window->url() == "quillmar-asset://localhost/pushed"; }));

      ASSERT_TRUE(window->navigate("quillmar-asset://localhost/second.html"));
      ASSERT_TRUE(wait_loaded(app, *window, "quillmar-asset://localhost/second.html"));
      EXPECT_EQ(window->url(), "quillmar-asset://localhost/second.html");
    });
    return {};
  });
  EXPECT_EQ(code, 7);
  EXPECT_EQ(hook->entries(), (std::vector<std::string>{index_url, "quillmar-asset://localhost/denied.html",
                                                       "quillmar-asset://localhost/second.html"}));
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
