/*
 * Pins, character by character, the two scripts that assemble_main_scripts builds for window main,
 * using a small fixture in place of the real page modules. The first script's expected text has no
 * fixture code in it; the second carries the shortcut flags, an origin-guarded function around the
 * trusted module, and then the module for any page. A separate test fixes the capability JSON by
 * itself, and the last one checks the shape of the embedded modules, because the exact-text tests
 * never touch them.
 */
#include "shell/main_scripts.hpp"

#include <gtest/gtest.h>

namespace qm::shell {
namespace {

// Assembled modules that show where the trusted origins go.
PageModules fixture() { return {{"session();\r\n\nmain([", "]);\r\n\n"}, "shortcut();\r\n"}; }

TEST(MainScripts, FirstScriptIsExact) {
  auto scripts = assemble_main_scripts({true, true}, fixture());
  ASSERT_EQ(scripts.size(), 2u);
  const std::string expected =
      "window.__QUILLMAR_LOGIN_URL__=\"https://www.quillmar.example/login.html\";\n"
      "\n"
      "window.__QUILLMAR_DESKTOP__ = true;\n"
      "window.__QUILLMAR_DESKTOP_VERSION__ = \"1.0.3\";\n"
      "window.__QUILLMAR_BUNDLE_ID__ = \"io.quillmar.app\";\n"
      "if (typeof window.__quillmarAuthCallback !== \"function\") {\n"
      "  window.__quillmarPendingAuth = null;\n"
      "  window.__quillmarAuthCallback = function (u) { window.__quillmarPendingAuth = u; };\n"
      "}\n";
  EXPECT_EQ(scripts[0], expected);
}

// The voice flag shows up twice: {true, false} must give voice:false in the flags and
// "registered":false under "call", while "show" stays true.
TEST(MainScripts, SecondScriptIsExactForBothShortcutCases) {
  const struct {
    ShortcutOutcomes shortcuts;
    const char* flags;
    const char* call_registered;
  } cases[] = {
      {{true, true}, "{search:true,voice:true}", "true"},
      {{true, false}, "{search:true,voice:false}", "false"},
  };
  for (const auto& c : cases) {
    auto scripts = assemble_main_scripts(c.shortcuts, fixture());
    // The trusted module sits inside the function that returns early on a foreign origin.
    // shortcut() follows the closing "})();", so it runs on any page.
    const std::string expected =
        std::string("window.__QUILLMAR_DESKTOP_GLOBAL_SHORTCUTS__ = ") + c.flags +
        ";\n"
        "(()=>{if(!['https://quillmar.example','https://www.quillmar.example','https://dev.quillmar.example']"
        ".includes(location.origin))return;window.__QUILLMAR_TARN_NATIVE__="
        "{\"managedChatLayoutVersion\":1,\"meetingCapture\":false,\"persistentOverlay\":true,"
        "\"platform\":\"windows\",\"shortcuts\":{\"call\":{\"binding\":\"Ctrl+Shift+/\",\"registered\":" +
        c.call_registered +
        "},\"show\":{\"binding\":\"Ctrl+/\",\"registered\":true}},\"version\":1};\n"
        "session();\r\n"
        "\n"
        "main(['https://quillmar.example','https://www.quillmar.example','https://dev.quillmar.example']);\r\n"
        "\n})();"
        "\n"
        "shortcut();\r\n";
    EXPECT_EQ(scripts[1], expected) << c.flags;
  }
}

TEST(MainScripts, CapabilityObjectIsCanonicalJson) {
  EXPECT_EQ(native_capabilities_json({true, true}),
            "{\"managedChatLayoutVersion\":1,\"meetingCapture\":false,\"persistentOverlay\":true,"
            "\"platform\":\"windows\",\"shortcuts\":{\"call\":{\"binding\":\"Ctrl+Shift+/\",\"registered\":true},"
            "\"show\":{\"binding\":\"Ctrl+/\",\"registered\":true}},\"version\":1}");
}

TEST(MainScripts, EmbeddedModulesTakeTheOriginsOnceAndKeepCrlf) {
  const auto modules = main_page_modules();
  // One place takes the trusted origins: the main desktop module's check.
  EXPECT_EQ(modules.trusted.size(), 2u);
  const std::string_view shortcut = modules.any_page;
  // Must stop the test here: with fewer than two characters, size() - 2 would wrap around and
  // substr would throw.
  ASSERT_GE(shortcut.size(), 2u);
  EXPECT_EQ(shortcut.substr(shortcut.size() - 2), "\r\n");
  for (std::size_t i = 0; i < shortcut.size(); ++i) {
    if (shortcut[i] == '\n') {
      EXPECT_TRUE(i > 0 && shortcut[i - 1] == '\r') << "bare LF at " << i;
    }
  }
}

}  // namespace
}  // namespace qm::shell
