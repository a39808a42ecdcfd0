// The overlay page in the real engine, served as the program serves it.
#include "config/assets.hpp"
#include "os/os.hpp"
#include "harness.hpp"
#include "overlay/overlay_window.hpp"

namespace qm::fw::gtk_test {
namespace {

using nlohmann::json;

// The path is one of those serve_embedded_overlay puts into pages_. The two must stay the same, or
// the load the test waits for has no page behind it.
const std::string overlay_url = "quillmar-asset://localhost/tarn-overlay.html";

// Collects the page's policy violations from document start.
const std::string violation_recorder =
    "window.__violations = [];"
    "document.addEventListener('securitypolicyviolation', (e) => {"
    " window.__violations.push(e.effectiveDirective + ' ' + e.blockedURI); });";

// Fills the fixture's page table with the program's own embedded files instead of hand-written
// markup, so body, content type and policy are the ones the program ships.
class OverlayPage : public GtkBackend {
 protected:
  void serve_embedded_overlay() {
    const auto resolve = config::embedded_assets(os::make_posix_os());
    for (const char* path : {"/tarn-overlay.html", "/tarn-overlay.css", "/tarn-overlay.js", "/tarn-call-approved.png"}) {
      auto served = resolve(path);
      // Stops before the result is dereferenced below. A path left out of the list above gets no
      // entry in pages_ from here.
      ASSERT_TRUE(served) << path;
      pages_[path] = {served->body, served->content_type, served->content_security_policy};
    }
  }
};

// The clean load is checked first and the forbidden scripts are added after it. Both halves read
// the same violation array, so the other order would spoil the check for an empty one.
TEST_F(OverlayPage, LoadsUnderItsPolicyWithoutViolationsAndRefusesInlineScript) {
  serve_embedded_overlay();
  const int code = run([this](AppHandle& app) -> Result<void> {
    auto config = overlay::overlay_window_config();
    // A listener added later through evaluate_json would miss whatever was refused while the page
    // loaded.
    config.initialization_scripts = {violation_recorder};
    config.visible = true;  // laid out in its real size
    config.load_when_needed = false;
    auto window = app.create_window(std::move(config));
    if (!window) return window.error();
    drive([window = window.value()](AppHandle& app) {
      ASSERT_TRUE(wait_loaded(app, *window, overlay_url));
      // An image's naturalWidth is 0 until it has loaded, so this polls. 1254 is the file's own
      // width in pixels, whatever size the page draws it at.
      EXPECT_TRUE(eventually([&] {
        return evaluate_json(app, *window, "document.querySelector('.identity-portrait img').naturalWidth") == 1254;
      }));
      // The status line shows this test's refusal of the page's command; hidden, the bar is at rest.
      const json seen = evaluate_json(app, *window, R"((() => {
          document.getElementById('status').hidden = true;
          const box = document.getElementById('tarn-overlay').getBoundingClientRect();
          return {
            violations: window.__violations,
            phase: document.getElementById('phase').textContent,
            glyph: document.getElementById('primary').getAttribute('data-glyph'),
            root: [box.width, box.height],
            pill: getComputedStyle(document.querySelector('.tarn-pill')).backgroundColor,
          };
        })())");
      // The empty array proves something only because the recorder ran: without it
      // window.__violations would be undefined and could not match. The box size and the pill's
      // colour show that the style sheet was applied as well.
      EXPECT_EQ(seen, json({{"violations", json::array()},
                            {"phase", "Reconnecting to Quillmar…"},
                            {"glyph", "phone"},
                            {"root", {350, 56}},
                            {"pill", "rgb(36, 33, 46)"}}));

      // Script added to the page is refused: the hash leaves no room for inline code.
      ASSERT_EQ(evaluate_json(app, *window, R"((() => {
          const script = document.createElement('script');
          script.textContent = 'window.inlineRan = true;';
          document.body.appendChild(script);
          const button = document.createElement('button');
          button.setAttribute('onclick', 'window.handlerRan = true;');
          document.body.appendChild(button);
          button.click();
          return true;
        })())"),
                true);
      // Two refusals are due, one for the script element and one for the onclick attribute.
      // Violation events arrive some time after the refusal, hence the polling.
      EXPECT_TRUE(eventually([&] { return evaluate_json(app, *window, "window.__violations.length >= 2") == true; }));
      // The prefix also covers the longer directive names script-src-elem and script-src-attr. On
      // an empty array every() would be true, so the wait for two entries has to come first.
      EXPECT_EQ(evaluate_json(app, *window,
                              "[window.inlineRan === undefined, window.handlerRan === undefined,"
                              " window.__violations.every((v) => v.startsWith('script-src'))]"),
                json({true, true, true}));
    });
    return {};
  });
  EXPECT_EQ(code, 7);
}

}  // namespace
}  // namespace qm::fw::gtk_test
