#include "framework/gtk/x11.hpp"

#include <gdk/gdkx.h>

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
}  // namespace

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
