#include "shell/main_scripts.hpp"

#include "common/json.hpp"
#include "config/build_settings.hpp"
#include "config/hosts.hpp"

namespace qm::shell {

namespace {


std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  std::size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
  return text;
}

// JSON writing of these constants cannot fail; an empty text would show at once.
std::string write_json(const json::Value& value) {
  auto text = json::write(value);
  return text ? std::move(text).value() : std::string();
}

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

std::string trusted_origin_list() {
  return "'https://" + config::product_host() + "','https://" + config::www_host() + "','https://" +
         config::dev_host() + "'";
}

std::string main_script(const ShortcutOutcomes& shortcuts, const PageModules& m) {
  std::string session = replace_all(std::string(m.desktop_session), "export class TarnDesktopSession",
                                    "class TarnDesktopSession");
  session = replace_all(std::move(session), "export const TARN_DESKTOP_COMMAND_IDS", "const TARN_DESKTOP_COMMAND_IDS");
  std::string approval = replace_all(std::string(m.approval_count), "export class TarnDesktopApprovalCount",
                                     "class TarnDesktopApprovalCount");
  std::string controller = replace_all(std::string(m.capture_controller), "export class MeetingCaptureController",
                                       "class MeetingCaptureController");
  std::string pcm = replace_all(std::string(m.native_pcm), "export class NativeMeetingPCM", "class NativeMeetingPCM");
  pcm = replace_all(std::move(pcm), "export async function requireMeetingCaptureCapability",
                    "async function requireMeetingCaptureCapability");
  std::string owner = replace_all(strip_import_lines(m.capture_owner), "export function ", "function ");

  std::string s;
  s += "(()=>{if(![";
  s += trusted_origin_list();
  s += "].includes(location.origin))return;window.__QUILLMAR_TARN_NATIVE__=";
  s += native_capabilities_json(shortcuts);
  s += ";\n";
  s += session;
  s += "\n";
  s += approval;
  s += "\nconst MeetingCaptureController=(()=>{";
  s += controller;
  s += "\nreturn MeetingCaptureController;})();\nconst NativeMeetingPCM=(()=>{";
  s += pcm;
  s += "\nreturn NativeMeetingPCM;})();\n(()=>{";
  s += owner;
  s += "})();\n";
  s += m.geometry_bridge;
  s += "\n";
  s += m.meeting_ports;
  s += "\n";
  // The main desktop module checks the same origins itself.
  s += replace_all(std::string(m.main_desktop), "\"@QM_TRUSTED_ORIGINS@\"", trusted_origin_list());
  s += "\n})();";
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

std::string strip_import_lines(std::string_view module) {
  std::string out;
  bool first = true;
  std::size_t at = 0;
  while (at < module.size()) {
    std::size_t end = module.find('\n', at);
    std::size_t next = end == std::string_view::npos ? module.size() : end + 1;
    std::size_t line_end = end == std::string_view::npos ? module.size() : end;
    // A CR right before the LF goes with the line end.
    if (line_end > at && end != std::string_view::npos && module[line_end - 1] == '\r') --line_end;
    std::string_view line = module.substr(at, line_end - at);
    if (line.substr(0, 7) != "import ") {
      if (!first) out += '\n';
      out += line;
      first = false;
    }
    at = next;
  }
  return out;
}

std::vector<std::string> assemble_main_scripts(const ShortcutOutcomes& shortcuts, const PageModules& modules) {
  std::string second = "window.__QUILLMAR_DESKTOP_GLOBAL_SHORTCUTS__ = {search:";
  second += shortcuts.search ? "true" : "false";
  second += ",voice:";
  second += shortcuts.voice ? "true" : "false";
  second += "};\n";
  second += main_script(shortcuts, modules);
  second += "\n";
  second += modules.page_shortcut;
  return {first_script(), std::move(second)};
}

}  // namespace qm::shell
