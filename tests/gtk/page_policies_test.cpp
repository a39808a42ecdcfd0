// What a page may ask beyond navigating, with the real engine: new windows,
// permissions, downloads, and the end of its web process.
#include <filesystem>
#include <fstream>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "conformance/http_server.hpp"
#include "framework/gtk/web_window.hpp"
#include "harness.hpp"

namespace qm::fw::gtk_test {
namespace {

// Whether the application has exactly the windows it made itself.
bool only_window(AppHandle& app) { return app.windows().size() == 1; }

// Tries both ways a page can ask for a window, script and a link with a target, first without a
// handler and then with one. Neither pass may end with a second window; the handler only hears of
// the request.
TEST_F(GtkBackend, NewWindowsAreNeverMadeByTheEngineAndReachTheHandler) {
  pages_["/index.html"] = html("<!doctype html><a id=blank href=\"/other.html\" target=\"_blank\">x</a>");
  for (const bool with_handler : {false, true}) {
    SCOPED_TRACE(with_handler ? "with a handler" : "refused");
    // A new log for each pass, shared with the handler because the config that holds it is moved
    // into the window.
    auto asked = std::make_shared<Log>();
    const int code = run([&, this](AppHandle& app) -> Result<void> {
      auto config = main_window();
      if (with_handler) {
        config.on_new_window = [asked](Window& window, const NewWindowRequest& request) {
          asked->add(window.label() + " " + request.url + (request.user_gesture ? " gesture" : ""));
        };
      }
      auto window = app.create_window(std::move(config));
      if (!window) return window.error();
      drive([&, window = window.value()](AppHandle& app) {
        ASSERT_TRUE(wait_loaded(app, *window));
        // The page gets null in both passes, so having a handler changes nothing the page can see
        // here.
        EXPECT_EQ(evaluate_json(app, *window, "window.open('/opened.html') === null"), true);
        // The trailing 1 gives the evaluation a plain value to return, since click() itself yields
        // undefined.
        EXPECT_EQ(evaluate_json(app, *window, "document.getElementById('blank').click(); 1"), 1);
        if (with_handler) {
          ASSERT_TRUE(asked->wait_for("main quillmar-asset://localhost/other.html gesture"));
        }
        // Something that must not happen cannot be waited for, so a stray window or navigation
        // gets this long to show. The address check below also rules out the link opening in the
        // current window.
        std::this_thread::sleep_for(300ms);
        EXPECT_TRUE(only_window(app));
        EXPECT_EQ(window->url(), index_url);
      });
      return {};
    });
    EXPECT_EQ(code, 7);
    if (with_handler) {
      // Exact equality also rules out a request reported twice. Both count as gestures although
      // nobody clicked, because a script run by the test counts as one.
      EXPECT_EQ(asked->entries(), (std::vector<std::string>{"main quillmar-asset://localhost/opened.html gesture",
                                                            "main quillmar-asset://localhost/other.html gesture"}));
    }
  }
}

TEST_F(GtkBackend, PermissionsAreRefusedUnlessTheHandlerGrantsThem) {
  // The two requests run one after the other, which fixes their order in the log. Only
  // PERMISSION_DENIED becomes "denied"; another error, say code 2, becomes "other 2", so a
  // position that is merely unavailable cannot pass for a refusal.
  const std::string ask =
      "(async () => ({notifications: await Notification.requestPermission(),"
      " geolocation: await new Promise((done) => navigator.geolocation.getCurrentPosition("
      "() => done('granted'), (e) => done(e.code === e.PERMISSION_DENIED ? 'denied' : 'other ' + e.code)))}))()";
  for (const bool with_handler : {false, true}) {
    SCOPED_TRACE(with_handler ? "with a handler" : "refused");
    auto asked = std::make_shared<Log>();
    const int code = run([&, this](AppHandle& app) -> Result<void> {
      auto config = main_window();
      if (with_handler) {
        config.on_permission = [asked](Window&, const PermissionRequest& request) {
          std::string kinds;
          // Names are joined without a separator, so one request for two permissions would show as
          // a single run-together entry and fail the comparison at the end.
          for (Permission p : request.asked) kinds += permission_name(p);
          asked->add(kinds + " at " + request.page_url);
          // The whole list is compared, so a request for notifications together with something
          // else is refused too.
          return request.asked == std::vector<Permission>{Permission::Notifications};
        };
      }
      auto window = app.create_window(std::move(config));
      if (!window) return window.error();
      drive([&, window = window.value()](AppHandle& app) {
        ASSERT_TRUE(wait_loaded(app, *window));
        // The expression is a promise, so the call is started under the key "ask" and its outcome
        // is fetched by that same key.
        ASSERT_TRUE(start_page_call(app, *window, "ask", ask));
        // Only this answer differs between the passes. Geolocation is denied in both, once for
        // want of a handler and once because the handler returns false.
        const nlohmann::json granted = with_handler ? "granted" : "denied";
        EXPECT_EQ(page_call_outcome(app, *window, "ask"),
                  nlohmann::json({{"value", {{"notifications", granted}, {"geolocation", "denied"}}}}));
      });
      return {};
    });
    EXPECT_EQ(code, 7);
    if (with_handler) {
      EXPECT_EQ(asked->entries(),
                (std::vector<std::string>{"notifications at " + index_url, "geolocation at " + index_url}));
    }
  }
}

TEST_F(GtkBackend, DownloadsAreCancelledUnlessTheHandlerGivesAPlace) {
  // A raw response: the attachment disposition makes it a download and supplies the suggested
  // name, and Content-Length must stay equal to the five characters of "bytes".
  conformance::HttpServer server(std::map<std::string, std::string>{
      {"/file", "200 OK\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; "
                 "filename=\"report.bin\"\r\nContent-Length: 5\r\nConnection: close\r\n\r\nbytes"}});
  const std::filesystem::path home = std::getenv("HOME");
  const std::filesystem::path place = home / "accepted.bin";
  for (const bool with_handler : {false, true}) {
    SCOPED_TRACE(with_handler ? "with a handler" : "refused");
    auto asked = std::make_shared<Log>();
    const int code = run([&, this](AppHandle& app) -> Result<void> {
      auto config = main_window();
      if (with_handler) {
        // The return type is spelled out because the lambda would otherwise deduce std::string
        // from its only return.
        config.on_download = [asked, place](Window&, const DownloadRequest& request) -> std::optional<std::string> {
          asked->add(request.url + " as " + request.suggested_filename);
          return place.string();
        };
      }
      auto window = app.create_window(std::move(config));
      if (!window) return window.error();
      drive([&, window = window.value()](AppHandle& app) {
        ASSERT_TRUE(wait_loaded(app, *window));
        // From a frame and from the top frame.
        EXPECT_EQ(evaluate_json(app, *window,
                                "const f = document.createElement('iframe'); f.src = '" + server.origin() +
                                    "/file'; document.body.appendChild(f); 1"),
                  1);
        // The request leaves even when the download is refused, since the answer is what shows it
        // to be a download.
        ASSERT_TRUE(eventually([&] { return server.requested("/file"); }));
        if (with_handler) {
          ASSERT_TRUE(asked->wait_for(server.origin() + "/file as report.bin"));
          // Existence is tested first because file_size throws for a missing file. Waiting for all
          // 5 bytes avoids accepting a file still being written.
          EXPECT_TRUE(eventually([&] { return std::filesystem::exists(place) && std::filesystem::file_size(place) == 5; }));
        } else {
          std::this_thread::sleep_for(500ms);
        }
        EXPECT_EQ(window->url(), index_url);
      });
      return {};
    });
    EXPECT_EQ(code, 7);
    if (!with_handler) {
      // Nothing was saved anywhere under the home folder, the default download folder included.
      for (const auto& entry : std::filesystem::recursive_directory_iterator(home)) {
        // Searching for a part of the name also finds variants such as a numbered copy or a
        // partial file with an added suffix.
        EXPECT_EQ(entry.path().filename().string().find("report"), std::string::npos) << entry.path();
      }
    }
  }
}

// The test ends the web process the way a crash would.
void end_web_process(Window& window) {
  // Must run on the main thread, as GTK calls do; the caller goes through run_on_main. The cast
  // reaches the GTK window behind the interface, whose single child is the web view. That pointer
  // is borrowed and is not released here.
  auto* web_window = dynamic_cast<gtk_backend::WebWindow*>(&window);
  ASSERT_NE(web_window, nullptr);
  GtkWidget* view = gtk_bin_get_child(GTK_BIN(web_window->toplevel_widget()));
  webkit_web_view_terminate_web_process(WEBKIT_WEB_VIEW(view));
}

// Without a handler the page comes back by itself; with one, the handler is told and nothing is
// reloaded. The number of commits tells the two apart.
TEST_F(GtkBackend, AnEndedWebProcessReloadsTheCommittedPageOrTellsTheHandler) {
  pages_["/second.html"] = html("<!doctype html><script>window.fresh = true;</script>second");
  const std::string second = "quillmar-asset://localhost/second.html";
  for (const bool with_handler : {false, true}) {
    SCOPED_TRACE(with_handler ? "with a handler" : "reloaded");
    auto told = std::make_shared<Log>();
    // Replaced before each run, so the count at the end covers this pass alone.
    loads_ = std::make_shared<Log>();
    const int code = run([&, this](AppHandle& app) -> Result<void> {
      auto config = main_window();
      if (with_handler) {
        config.on_web_process_end = [told](Window& window, WebProcessEnd end) {
          told->add(window.label() + " " + web_process_end_name(end));
        };
      }
      auto window = app.create_window(std::move(config));
      if (!window) return window.error();
      drive([&, window = window.value()](AppHandle& app) {
        // Moving off the starting page first shows that the reload brings back the committed page
        // and not the one the window opened with.
        ASSERT_TRUE(window->navigate(second));
        ASSERT_TRUE(wait_loaded(app, *window, second));
        ASSERT_TRUE(run_on_main(app, [&] { end_web_process(*window); }));
        if (with_handler) {
          ASSERT_TRUE(told->wait_for("main was terminated"));
          std::this_thread::sleep_for(500ms);  // a reload would have committed by now
        } else {
          ASSERT_TRUE(eventually([&] { return evaluate_json(app, *window, "window.fresh === true") == true; }));
        }
      });
      return {};
    });
    EXPECT_EQ(code, 7);
    std::size_t commits = 0;
    // Each comparison adds 0 or 1. The navigation accounts for one commit and the reload for the
    // second, so a handler leaves 1 and no handler gives 2.
    for (const auto& entry : loads_->entries()) commits += entry == "committed " + second;
    EXPECT_EQ(commits, with_handler ? 1u : 2u);
  }
}

}  // namespace
}  // namespace qm::fw::gtk_test
