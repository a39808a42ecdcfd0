// The script that hands a sign-in link to the page, in the real engine: it
// checks the page's origin itself, and no link breaks out of its literal.
#include "harness.hpp"
#include "shell/sign_in_links.hpp"

namespace qm::fw::gtk_test {
namespace {

TEST_F(GtkBackend, TheSignInScriptCallsNothingOnAnotherOriginWhateverTheLinkHolds) {
  pages_["/index.html"] = html(
      "<!doctype html><title>not the product</title><script>"
      "window.__quillmarAuthCallback = (u) => { (window.__got ||= []).push(u); };</script>");
  const int code = run([this](AppHandle& app) -> Result<void> {
    auto window = app.create_window(main_window());
    if (!window) return window.error();
    drive([window = window.value()](AppHandle& app) {
      ASSERT_TRUE(wait_loaded(app, *window));
      for (const std::string link : {
               "quillmar://auth/callback?code=1",
               "quillmar://x\");})();window.__pwned=1;(()=>{(\"",
               "quillmar://x\\\");window.__pwned=1;//",
               "quillmar://x\xE2\x80\xA8window.__pwned=1;\xE2\x80\xA9",
               "quillmar://x\n</script><script>window.__pwned=1</script>",
               "quillmar://x'+(window.__pwned=1)+'`${window.__pwned=1}`",
           }) {
        SCOPED_TRACE(link);
        auto answer = evaluate(app, *window, shell::auth_callback_script(link));
        ASSERT_TRUE(answer);
        ASSERT_TRUE(answer->json) << answer->json.error().message;
        EXPECT_EQ(answer->json.value(), "null");
        EXPECT_EQ(evaluate_json(app, *window, "[typeof window.__got, typeof window.__pwned]"),
                  nlohmann::json::array({"undefined", "undefined"}));
      }
    });
    return {};
  });
  EXPECT_EQ(code, 7);
}

}  // namespace
}  // namespace qm::fw::gtk_test
