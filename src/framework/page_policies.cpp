/*
 * Turns a page's requests into answers by asking the window's handler, and falls back to a refusal
 * when there is none. Handlers run guarded, and each result is preset to the refusing value, so a
 * handler that throws refuses too. WebProcessRecovery differs in keeping state between calls: it
 * remembers that a reload is under way until load_finished() is called.
 */
#include "framework/page_policies.hpp"

#include <cstdio>

#include "common/guarded.hpp"
#include "framework/window.hpp"

namespace qm::fw {

const char* permission_name(Permission permission) {
  switch (permission) {
    case Permission::Microphone: return "microphone";
    case Permission::Camera: return "camera";
    case Permission::ScreenCapture: return "screen capture";
    case Permission::Geolocation: return "geolocation";
    case Permission::Notifications: return "notifications";
    case Permission::MediaDeviceList: return "media device list";
    case Permission::PointerLock: return "pointer lock";
    case Permission::MediaKeys: return "media keys";
    case Permission::StorageAccess: return "storage access";
    case Permission::Clipboard: return "clipboard";
    case Permission::Other: return "other";
  }
  // Reached only by a value outside the enumerators; the switch has no default.
  return "other";
}

const char* web_process_end_name(WebProcessEnd end) {
  switch (end) {
    case WebProcessEnd::Crashed: return "crashed";
    case WebProcessEnd::MemoryLimit: return "exceeded its memory limit";
    case WebProcessEnd::Terminated: return "was terminated";
  }
  return "ended";
}

void offer_new_window(const NewWindowHandler& handler, Window& window, const NewWindowRequest& request) {
  if (!handler) {
    std::fprintf(stderr, "%s: refused a new window for %s\n", window.label().c_str(), request.url.c_str());
    return;
  }
  run_guarded("the new-window handler", [&] { handler(window, request); });
}

bool decide_permission(const PermissionHandler& handler, Window& window, const PermissionRequest& request) {
  bool granted = false;  // a throwing handler refuses
  if (handler) run_guarded("the permission handler", [&] { granted = handler(window, request); });
  // Also reached without a handler. The note lists everything asked, since the answer covers the
  // request as a whole.
  if (!granted) {
    std::string asked;
    // The separator goes before each name but the first: Camera and Microphone give "camera,
    // microphone".
    for (Permission p : request.asked) asked += std::string(asked.empty() ? "" : ", ") + permission_name(p);
    std::fprintf(stderr, "%s: refused a permission request (%s) from %s\n", window.label().c_str(), asked.c_str(),
                 request.page_url.c_str());
  }
  return granted;
}

std::optional<std::string> decide_download(const DownloadHandler& handler, Window& window,
                                           const DownloadRequest& request) {
  // Stays nullopt, which cancels, when there is no handler or it throws.
  std::optional<std::string> destination;
  if (handler) run_guarded("the download handler", [&] { destination = handler(window, request); });
  // An empty path names no file, so it counts as a cancellation and is noted like one.
  if (destination && destination->empty()) destination.reset();
  if (!destination) {
    std::fprintf(stderr, "%s: cancelled a download of %s\n", window.label().c_str(), request.url.c_str());
  }
  return destination;
}

std::optional<std::string> WebProcessRecovery::ended(const WebProcessHandler& handler, Window& window,
                                                     WebProcessEnd end, const std::string& committed_url) {
  // With a handler set there is no automatic reload, even if the handler throws, and reloading_ is
  // left as it was.
  if (handler) {
    run_guarded("the web-process handler", [&] { handler(window, end); });
    return std::nullopt;
  }
  // A set flag means the last reload has not finished loading; reloading again could loop on a
  // page that keeps ending its process. An empty committed URL leaves nothing to reload.
  if (reloading_ || committed_url.empty()) {
    std::fprintf(stderr, "%s: the web process %s again; the window is left as it is\n", window.label().c_str(),
                 web_process_end_name(end));
    return std::nullopt;
  }
  // Set before the caller starts the reload, so an end during it takes the branch above.
  reloading_ = true;
  std::fprintf(stderr, "%s: the web process %s; reloading %s\n", window.label().c_str(), web_process_end_name(end),
               committed_url.c_str());
  return committed_url;
}

}  // namespace qm::fw
