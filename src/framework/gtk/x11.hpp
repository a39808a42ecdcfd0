// The few X11 calls GDK does not wrap. Xlib's names (Window, None, Status) stay
// inside x11.cpp.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <gdk/gdk.h>

#include "framework/gtk/window_geometry.hpp"

struct _XDisplay;

namespace qm::fw::gtk_backend {

// The X server's time for focus requests; GDK_CURRENT_TIME without a window.
guint32 x11_server_time(GdkWindow* window);

// Main thread: the frame the window manager will put around `window`, a
// realized toplevel that may not be mapped yet, in X pixels. Asked for with
// _NET_REQUEST_FRAME_EXTENTS and waited for up to `limit_ms`; no frame without
// a window manager that answers such requests.
FrameExtents x11_frame_extents(GdkWindow* window, int limit_ms);

// The pointer on the root window, in X pixels (which are physical pixels), for
// threads other than the main one: GDK's connection belongs to the main
// thread, so they share a private connection of their own.
class X11Pointer {
 public:
  explicit X11Pointer(std::string display_name);
  ~X11Pointer();
  X11Pointer(const X11Pointer&) = delete;
  X11Pointer& operator=(const X11Pointer&) = delete;

  // Any thread but the main one.
  std::optional<std::pair<int, int>> position();

 private:
  struct Closer {
    void operator()(_XDisplay* display) const;
  };
  std::string display_name_;
  std::mutex mutex_;  // leaf lock: guards the private connection
  std::unique_ptr<_XDisplay, Closer> connection_;
};

}  // namespace qm::fw::gtk_backend
