// Guarantees that only a real engine can show: frames, document start, loads
// that are provisional or go away. The GTK backend only.
#include <gtest/gtest.h>

#include "backend.hpp"
#include "gtk/harness.hpp"
#include "http_server.hpp"

namespace qm::fw::conformance {
namespace {

using namespace std::chrono_literals;
using gtk_test::evaluate_json;
using gtk_test::eventually;
using gtk_test::wait_loaded;

class EngineConformance : public ::testing::Test {
 protected:
  std::unique_ptr<Backend> backend = make_backend();
  std::shared_ptr<gtk_test::Log> invoked = std::make_shared<gtk_test::Log>();

  void SetUp() override { ASSERT_TRUE(backend->real_engine()); }

  // "echo" for window main on local pages; each call is logged with its caller's URL.
  void use_echo() {
    backend->access.allowed["echo"] = {{"main", AccessEntry::Kind::Local, ""}};
    backend->invoke_handler = [invoked = invoked](AppHandle&, Invocation& call) {
      invoked->add(call.args.dump() + " at " + call.caller_url);
      call.reply(call.args);
      return true;
    };
  }

  void with_window(WindowConfig config, std::function<void(AppHandle&, Window&)> scenario) {
    std::shared_ptr<Window> window;
    RunPlan plan;
    plan.setup = [&](AppHandle& app) -> Result<void> {
      auto created = app.create_window(std::move(config));
      if (!created) return created.error();
      window = created.value();
      return {};
    };
    plan.scenario = [&](AppHandle& app) {
      ASSERT_TRUE(wait_loaded(app, *window));
      scenario(app, *window);
    };
    EXPECT_EQ(backend->run(std::move(plan)), 7);
  }
};

WindowConfig index_page_window() {
  WindowConfig config;
  config.label = "main";
  config.url = WebviewUrl::local("index.html");
  return config;
}

TEST_F(EngineConformance, InitializationScriptsRunInTheTopFrameOnlyAtDocumentStartInOrder) {
  backend->pages["/index.html"] =
      "<!doctype html><script>window.seenAtStart = window.initOrder;"
      " addEventListener('message', (e) => { window.frameSaw = e.data; });</script>"
      "<iframe src=\"/frame.html\"></iframe>";
  backend->pages["/frame.html"] = "<!doctype html><script>parent.postMessage(typeof window.initOrder, '*');</script>";
  auto config = index_page_window();
  config.initialization_scripts = {"window.initOrder = 'a';", "window.initOrder += 'b';"};
  with_window(std::move(config), [&](AppHandle& app, Window& window) {
    EXPECT_EQ(evaluate_json(app, window, "window.seenAtStart"), "ab");
    EXPECT_TRUE(eventually([&] { return evaluate_json(app, window, "window.frameSaw || null") == "undefined"; }));
  });
}

TEST_F(EngineConformance, TheNavigationHookNeverSeesAFrame) {
  backend->pages["/index.html"] = "<!doctype html><iframe src=\"/frame.html\" onload=\"window.framed = true\"></iframe>";
  backend->pages["/frame.html"] = "<!doctype html>frame";
  auto hook = std::make_shared<gtk_test::Log>();
  auto config = index_page_window();
  config.on_navigation = [hook](const NavigationRequest& request) {
    // An answer alone may be asked for a frame's navigation; the hook acts on the top frame's only.
    if (!request.answer_only) hook->add(std::string(navigation_stage_name(request.stage)) + " " + request.url);
    return true;
  };
  with_window(std::move(config), [&](AppHandle& app, Window& window) {
    ASSERT_TRUE(eventually([&] { return evaluate_json(app, window, "window.framed === true") == true; }));
    EXPECT_EQ(hook->entries(), (std::vector<std::string>{"before-request " + index_url, "response " + index_url}));
  });
}

// The local asset origin: one secure origin of its own that remote pages can neither fetch nor reach.
TEST_F(EngineConformance, TheLocalAssetOriginIsSecureAndOutOfReachOfRemotePages) {
  const std::string remote =
      "<!doctype html><script>fetch('quillmar-asset://localhost/index.html').then(() => { window.fetched = 'yes'; },"
      " () => { window.fetched = 'no'; });</script>";
  HttpServer server({{"/remote", html_response(remote)}});
  with_window(index_page_window(), [&](AppHandle& app, Window& window) {
    EXPECT_EQ(evaluate_json(app, window, "[location.origin, window.isSecureContext]"),
              nlohmann::json({"quillmar-asset://localhost", true}));
    ASSERT_TRUE(window.navigate(server.origin() + "/remote"));
    ASSERT_TRUE(wait_loaded(app, window, server.origin() + "/remote"));
    ASSERT_TRUE(eventually([&] { return evaluate_json(app, window, "window.fetched || null") == "no"; }));
    EXPECT_EQ(evaluate_json(app, window, "location.href = 'quillmar-asset://localhost/index.html'; 1"), 1);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(window.url(), server.origin() + "/remote");
  });
}

// A server redirect shows its target in the engine's URI before the commit:
// neither url() nor a call from the page still shown may take it.
TEST_F(EngineConformance, TheCommittedUrlIsNeverAProvisionalOne) {
  use_echo();
  HttpServer server({{"/redirect", redirect_response("/slow")}, {"/slow", html_response("<!doctype html>slow")}});
  server.hold("/slow");
  with_window(index_page_window(), [&](AppHandle& app, Window& window) {
    ASSERT_TRUE(window.navigate(server.origin() + "/redirect"));
    ASSERT_TRUE(eventually([&] { return server.requested("/slow"); }));
    // The redirect's notification has reached the main thread once this evaluation has.
    EXPECT_EQ(evaluate_json(app, window, "location.href"), index_url);
    EXPECT_EQ(window.url(), index_url);
    auto echoed = backend->call_from_page(app, window, "echo", {{"during", "provisional"}});
    ASSERT_TRUE(echoed && *echoed);
    EXPECT_TRUE(invoked->contains(R"({"during":"provisional"} at )" + index_url));
    server.release();
    EXPECT_TRUE(eventually([&] { return window.url() == server.origin() + "/slow"; }));
  });
}

// A document that is going away may call from its pagehide. Such a call never
// carries the next document's URL. (WebKitGTK 2.50 delivers none of these
// calls at all; the native end's own check is tested without a display.)
TEST_F(EngineConformance, ACallFromADocumentGoingAwayNeverCarriesTheNextUrl) {
  backend->pages["/index.html"] =
      "<!doctype html><script>addEventListener('pagehide', () => {"
      " __quillmarInvoke('echo', {from: 'pagehide'}); });</script>index";
  backend->pages["/second.html"] = "<!doctype html>second";
  HttpServer server({{"/next", html_response("<!doctype html>next")}});
  const std::vector<std::string> targets = {"quillmar-asset://localhost/second.html", server.origin() + "/next"};
  for (const auto& target : targets) {
    SCOPED_TRACE(target);
    invoked = std::make_shared<gtk_test::Log>();
    use_echo();
    with_window(index_page_window(), [&](AppHandle& app, Window& window) {
      ASSERT_TRUE(window.navigate(target));
      ASSERT_TRUE(wait_loaded(app, window, target));
      std::this_thread::sleep_for(300ms);
      for (const auto& call : invoked->entries()) EXPECT_EQ(call, R"({"from":"pagehide"} at )" + index_url);
    });
  }
}

}  // namespace
}  // namespace qm::fw::conformance
