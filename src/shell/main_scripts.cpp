/*
 * Assembles the two scripts for window `main` from build constants, shortcut outcomes and the page
 * modules. The first sets the desktop globals and a fallback login callback. The second publishes
 * the shortcut outcomes, then runs the main script, whose body is limited to three origins, and
 * ends with the module meant for any page.
 */
#include "shell/main_scripts.hpp"

#include "common/json.hpp"
#include "config/build_settings.hpp"
#include "config/hosts.hpp"

namespace qm::shell {

namespace {

// JSON writing of these constants cannot fail; an empty text would show at once.
std::string write_json(const json::Value& value) {
  auto text = json::write(value);
  return text ? std::move(text).value() : std::string();
}

// The fallback callback is installed only when the page has none, and it keeps just the last value
// it was given.
std::string first_script() {
  // A JSON string is a JavaScript string literal in double quotes.
  return "window.__QUILLMAR_LOGIN_URL__=" + write_json(config::login_url()) +
         ";\n"
         "\n"
         "window.__QUILLMAR_DESKTOP__ = true;\n"
         "window.__QUILLMAR_DESKTOP_VERSION__ = " +
         write_json(build::version) +
         ";\n"
         "window.__QUILLMAR_BUNDLE_ID__ = " +
         write_json(build::identifier) +
         ";\n"
         "if (typeof window.__quillmarAuthCallback !== \"function\") {\n"
         "  window.__quillmarPendingAuth = null;\n"
         "  window.__quillmarAuthCallback = function (u) { window.__quillmarPendingAuth = u; };\n"
         "}\n";
}

// Has no brackets, so the same text fits both the array in the main script's check and the gaps
// between module pieces.
std::string trusted_origin_list() {
  return "'https://" + config::product_host() + "','https://" + config::www_host() + "','https://" +
         config::dev_host() + "'";
}

std::string main_script(const ShortcutOutcomes& shortcuts, const PageModules& m) {
  const std::string origins = trusted_origin_list();
  std::string s;
  s += "(()=>{if(![";
  s += origins;
  s += "].includes(location.origin))return;window.__QUILLMAR_TARN_NATIVE__=";
  s += native_capabilities_json(shortcuts);
  s += ";\n";
  // The main desktop module checks the same origins itself, where the pieces meet.
  for (std::size_t i = 0; i < m.trusted.size(); ++i) {
    // The list goes between pieces only: A, B, C become A, list, B, list, C.
    if (i > 0) s += origins;
    s += m.trusted[i];
  }
  s += "})();";
  return s;
}

}  // namespace

std::string native_capabilities_json(const ShortcutOutcomes& shortcuts) {
  json::Value capabilities = {
      {"version", 1},
      {"platform", "windows"},
      {"persistentOverlay", true},
      {"meetingCapture", false},
      {"managedChatLayoutVersion", 1},
      {"shortcuts",
       {{"show", {{"binding", "Ctrl+/"}, {"registered", shortcuts.search}}},
        {"call", {{"binding", "Ctrl+Shift+/"}, {"registered", shortcuts.voice}}}}},
  };
  return write_json(capabilities);
}

// With search registered and voice not, the global reads {search:true,voice:false}, and the
// capability object marks "show" true and "call" false.
std::vector<std::string> assemble_main_scripts(const ShortcutOutcomes& shortcuts, const PageModules& modules) {
  std::string second = "window.__QUILLMAR_DESKTOP_GLOBAL_SHORTCUTS__ = {search:";
  second += shortcuts.search ? "true" : "false";
  second += ",voice:";
  second += shortcuts.voice ? "true" : "false";
  second += "};\n";
  second += main_script(shortcuts, modules);
  second += "\n";
  // Appended after the main script's function has closed, so the early return for other origins
  // does not skip it.
  second += modules.any_page;
  return {first_script(), std::move(second)};
}

}  // namespace qm::shell
