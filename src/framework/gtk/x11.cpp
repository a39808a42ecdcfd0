#include "framework/gtk/x11.hpp"

#include <X11/Xatom.h>
#include <gdk/gdkx.h>
#include <glib.h>

#include <algorithm>

namespace qm::fw::gtk_backend {

namespace {
std::optional<std::pair<int, int>> query_pointer(Display* display) {
  ::Window root = DefaultRootWindow(display);
  ::Window child = 0;
  int root_x = 0;
  int root_y = 0;
  int window_x = 0;
  int window_y = 0;
  unsigned int mask = 0;
  if (!XQueryPointer(display, root, &root, &child, &root_x, &root_y, &window_x, &window_y, &mask)) {
    return std::nullopt;  // on another screen
  }
  return std::pair{root_x, root_y};
}

// The window's _NET_FRAME_EXTENTS (left, right, top, bottom), once the window manager has set it.
std::optional<FrameExtents> read_frame_extents(GdkDisplay* gdk_display, Display* display, ::Window window) {
  const Atom property = gdk_x11_get_xatom_by_name_for_display(gdk_display, "_NET_FRAME_EXTENTS");
  Atom type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long remaining = 0;
  unsigned char* data = nullptr;
  gdk_x11_display_error_trap_push(gdk_display);
  const int status = XGetWindowProperty(display, window, property, 0, 4, False, XA_CARDINAL, &type, &format, &count,
                                        &remaining, &data);
  const bool failed = gdk_x11_display_error_trap_pop(gdk_display) != 0 || status != Success;
  std::optional<FrameExtents> extents;
  if (!failed && data && type == XA_CARDINAL && format == 32 && count == 4) {
    // Format 32 comes as longs, whatever their width.
    const auto* values = reinterpret_cast<const unsigned long*>(data);
    auto pixels = [](unsigned long v) { return static_cast<std::uint32_t>(std::min<unsigned long>(v, 0xffff)); };
    extents = FrameExtents{pixels(values[0]), pixels(values[1]), pixels(values[2]), pixels(values[3])};
  }
  if (data) XFree(data);
  return extents;
}

}  // namespace

FrameExtents x11_frame_extents(GdkWindow* window, int limit_ms) {
  if (!window || !GDK_IS_X11_WINDOW(window)) return {};
  GdkScreen* screen = gdk_window_get_screen(window);
  // Without a window manager (or one that does not answer) there is no frame to wait for.
  if (!gdk_x11_screen_supports_net_wm_hint(screen, gdk_atom_intern_static_string("_NET_REQUEST_FRAME_EXTENTS"))) {
    return {};
  }
  GdkDisplay* gdk_display = gdk_window_get_display(window);
  Display* display = GDK_DISPLAY_XDISPLAY(gdk_display);
  const ::Window xid = GDK_WINDOW_XID(window);

  // An answer to an earlier request may be stale (the decorations changed since).
  const Atom property = gdk_x11_get_xatom_by_name_for_display(gdk_display, "_NET_FRAME_EXTENTS");
  XDeleteProperty(display, xid, property);
  XEvent request{};
  request.xclient.type = ClientMessage;
  request.xclient.display = display;
  request.xclient.window = xid;
  request.xclient.message_type = gdk_x11_get_xatom_by_name_for_display(gdk_display, "_NET_REQUEST_FRAME_EXTENTS");
  request.xclient.format = 32;
  XSendEvent(display, GDK_WINDOW_XID(gdk_screen_get_root_window(screen)), False,
             SubstructureRedirectMask | SubstructureNotifyMask, &request);
  XFlush(display);

  // Each read is a round trip, so the window manager has had the request by the
  // next one; it answers within a few milliseconds when it answers at all.
  const gint64 end = g_get_monotonic_time() + gint64(limit_ms) * 1000;
  for (;;) {
    if (auto extents = read_frame_extents(gdk_display, display, xid)) return *extents;
    if (g_get_monotonic_time() >= end) return {};
    g_usleep(2000);
  }
}

guint32 x11_server_time(GdkWindow* window) {
  if (!window || !GDK_IS_X11_WINDOW(window)) return GDK_CURRENT_TIME;
  return gdk_x11_get_server_time(window);
}

X11Pointer::X11Pointer(std::string display_name) : display_name_(std::move(display_name)) {}
X11Pointer::~X11Pointer() = default;

void X11Pointer::Closer::operator()(_XDisplay* display) const { XCloseDisplay(display); }

std::optional<std::pair<int, int>> X11Pointer::position() {
  std::lock_guard lock(mutex_);
  if (!connection_) connection_.reset(XOpenDisplay(display_name_.empty() ? nullptr : display_name_.c_str()));
  if (!connection_) return std::nullopt;
  return query_pointer(connection_.get());
}

}  // namespace qm::fw::gtk_backend
