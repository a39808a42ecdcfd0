// What a window's page may ask of the program beyond navigating: new windows,
// permissions, downloads, and what happens when its web process ends. Each
// has a per-window handler; without one the answer is the safe one, the same
// on every backend, and each refusal is noted on stderr.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qm::fw {

class Window;

// window.open or a link or form with a new target. The engine never makes a
// window of its own; the handler may do something with the URL.
struct NewWindowRequest {
  std::string url;
  bool user_gesture = false;
};
using NewWindowHandler = std::function<void(Window& window, const NewWindowRequest& request)>;

enum class Permission {
  Microphone,
  Camera,
  ScreenCapture,
  Geolocation,
  Notifications,
  MediaDeviceList,
  PointerLock,
  MediaKeys,
  StorageAccess,
  Clipboard,
  Other,
};
const char* permission_name(Permission permission);

// The engine does not say which frame asked: page_url is the window's committed URL.
struct PermissionRequest {
  std::vector<Permission> asked;  // a camera-and-microphone request lists both
  std::string page_url;
};
// true grants everything asked.
using PermissionHandler = std::function<bool(Window& window, const PermissionRequest& request)>;

struct DownloadRequest {
  std::string url;
  std::string suggested_filename;
};
// An absolute file path accepts the download into it; nullopt cancels it.
using DownloadHandler = std::function<std::optional<std::string>(Window& window, const DownloadRequest& request)>;

enum class WebProcessEnd { Crashed, MemoryLimit, Terminated };
const char* web_process_end_name(WebProcessEnd end);
// Told instead of the default recovery.
using WebProcessHandler = std::function<void(Window& window, WebProcessEnd end)>;

// The backends' shared answers; the notes name the window by its label.
void offer_new_window(const NewWindowHandler& handler, Window& window, const NewWindowRequest& request);
bool decide_permission(const PermissionHandler& handler, Window& window, const PermissionRequest& request);
std::optional<std::string> decide_download(const DownloadHandler& handler, Window& window,
                                           const DownloadRequest& request);

// Without a handler, an ended web process reloads the last committed URL once:
// when it ends again before that reload has finished loading, the window is
// left as it is until a page loads again.
class WebProcessRecovery {
 public:
  // The URL to reload, or nullopt to leave the window; a handler, when set, is told instead.
  std::optional<std::string> ended(const WebProcessHandler& handler, Window& window, WebProcessEnd end,
                                   const std::string& committed_url);
  // A main-frame load finished: a later end may reload again.
  void load_finished() { reloading_ = false; }

 private:
  bool reloading_ = false;
};

}  // namespace qm::fw
