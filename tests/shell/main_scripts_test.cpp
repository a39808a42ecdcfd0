#include "shell/main_scripts.hpp"

#include <gtest/gtest.h>

namespace qm::shell {
namespace {

// Small modules that show every edit the assembly makes.
PageModules fixture() {
  PageModules m;
  m.page_shortcut = "shortcut();\r\n";
  m.desktop_session = "export class TarnDesktopSession {}\r\nexport const TARN_DESKTOP_COMMAND_IDS = [];\r\n";
  m.approval_count = "export class TarnDesktopApprovalCount {}\r\n";
  m.capture_controller = "export class MeetingCaptureController {}\r\n";
  m.native_pcm = "export class NativeMeetingPCM {}\r\nexport async function requireMeetingCaptureCapability() {}\r\n";
  m.capture_owner =
      "import { A } from './a.js';\r\n  import { kept } from './b.js';\r\n\r\nexport function own() {}\r\nimport x\r\n";
  m.geometry_bridge = "geometry();\r\n";
  m.meeting_ports = "ports();\r\n";
  m.main_desktop = "main([\"@QM_TRUSTED_ORIGINS@\"]);\r\n";
  return m;
}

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
    const std::string expected =
        std::string("window.__QUILLMAR_DESKTOP_GLOBAL_SHORTCUTS__ = ") + c.flags +
        ";\n"
        "(()=>{if(!['https://quillmar.example','https://www.quillmar.example','https://dev.quillmar.example']"
        ".includes(location.origin))return;window.__QUILLMAR_TARN_NATIVE__="
        "{\"managedChatLayoutVersion\":1,\"meetingCapture\":false,\"persistentOverlay\":true,"
        "\"platform\":\"windows\",\"shortcuts\":{\"call\":{\"binding\":\"Ctrl+Shift+/\",\"registered\":" +
        c.call_registered +
        "},\"show\":{\"binding\":\"Ctrl+/\",\"registered\":true}},\"version\":1};\n"
        "class TarnDesktopSession {}\r\nconst TARN_DESKTOP_COMMAND_IDS = [];\r\n"
        "\n"
        "class TarnDesktopApprovalCount {}\r\n"
        "\nconst MeetingCaptureController=(()=>{"
        "class MeetingCaptureController {}\r\n"
        "\nreturn MeetingCaptureController;})();\nconst NativeMeetingPCM=(()=>{"
        "class NativeMeetingPCM {}\r\nasync function requireMeetingCaptureCapability() {}\r\n"
        "\nreturn NativeMeetingPCM;})();\n(()=>{"
        "  import { kept } from './b.js';\n\nfunction own() {}"
        "})();\n"
        "geometry();\r\n"
        "\n"
        "ports();\r\n"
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

TEST(MainScripts, ImportLinesAreDroppedAndLinesRejoined) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"", ""},
      {"a\r\nb\r\n", "a\nb"},
      {"a\nb", "a\nb"},
      {"import x\n", ""},
      {"import x\r\na\r\n\r\nb\r\n", "a\n\nb"},
      {" import kept\nimportant\n", " import kept\nimportant"},
      {"a\n\n", "a\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_import_lines(c.in), c.out) << c.in;
}

TEST(MainScripts, EmbeddedModulesKeepCrlfAndEndWithIt) {
  const auto modules = embedded_page_modules();
  ASSERT_FALSE(modules.empty());
  for (const auto& [name, module] : modules) {
    SCOPED_TRACE(name);
    ASSERT_GE(module.size(), 2u);
    EXPECT_EQ(module.substr(module.size() - 2), "\r\n");
    for (std::size_t i = 0; i < module.size(); ++i) {
      if (module[i] == '\n') {
        EXPECT_TRUE(i > 0 && module[i - 1] == '\r') << "bare LF at " << i;
      }
    }
  }
}

}  // namespace
}  // namespace qm::shell
