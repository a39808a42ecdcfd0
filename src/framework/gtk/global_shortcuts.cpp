#include "framework/gtk/global_shortcuts.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/guarded.hpp"
#include "framework/gtk/portal_shortcuts.hpp"

namespace qm::fw::gtk_backend {

namespace {

// A grab names the modifier state exactly, and Caps Lock and Num Lock (Mod2)
// are part of it: each shortcut is grabbed once for each of their settings.
constexpr unsigned int lock_variants[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};
// The modifiers that tell one shortcut from another.
constexpr unsigned int significant_modifiers = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;

unsigned int x_modifiers(std::uint32_t modifiers) {
  unsigned int mask = 0;
  if (modifiers & modifier::control) mask |= ControlMask;
  if (modifiers & modifier::shift) mask |= ShiftMask;
  return mask;
}

KeySym keysym_of(ShortcutKey key) {
  switch (key) {
    case ShortcutKey::Slash: return XK_slash;
  }
  return NoSymbol;
}

class UnavailableShortcuts final : public DesktopShortcuts {
 public:
  Result<void> register_shortcut(const Shortcut&) override {
    return make_error("Global shortcuts need an X11 display.");
  }
  void close() override {}
};

class X11Shortcuts final : public DesktopShortcuts {
 public:
  X11Shortcuts(GdkDisplay* display, std::weak_ptr<AppHandle> app, ShortcutHandler handler)
      : display_(display),
        root_(gdk_screen_get_root_window(gdk_display_get_default_screen(display))),
        app_(std::move(app)),
        handler_(std::move(handler)) {
    // A key held down then repeats its press without a release in between.
    Bool detectable = False;
    XkbSetDetectableAutoRepeat(xdisplay(), True, &detectable);
    gdk_window_add_filter(root_, on_event, this);
  }
  ~X11Shortcuts() override { close(); }
  X11Shortcuts(const X11Shortcuts&) = delete;
  X11Shortcuts& operator=(const X11Shortcuts&) = delete;

  Result<void> register_shortcut(const Shortcut& shortcut) override {
    if (closed_) return make_error("The global-shortcut service has closed.");
    for (const auto& grab : grabs_) {
      if (grab.shortcut == shortcut) return {};
    }
    const KeyCode keycode = XKeysymToKeycode(xdisplay(), keysym_of(shortcut.key));
    if (keycode == 0) return make_error("The shortcut's key is not on this keyboard.");
    const Grab grab{shortcut, keycode, x_modifiers(shortcut.modifiers)};

    // Errors come back asynchronously; popping the trap waits for them.
    gdk_x11_display_error_trap_push(display_);
    for (unsigned int variant : lock_variants) {
      XGrabKey(xdisplay(), grab.keycode, grab.modifiers | variant, root_xid(), False, GrabModeAsync, GrabModeAsync);
    }
    const int error = gdk_x11_display_error_trap_pop(display_);
    if (error != 0) {
      ungrab(grab);  // the variants that were taken
      if (error == BadAccess) return make_error("Another program holds the shortcut.");
      return make_error("The shortcut could not be taken (X error " + std::to_string(error) + ").");
    }
    grabs_.push_back(grab);
    return {};
  }

  void close() override {
    if (closed_) return;
    closed_ = true;
    gdk_window_remove_filter(root_, on_event, this);
    for (const auto& grab : grabs_) ungrab(grab);
    grabs_.clear();
    held_.clear();
    handler_ = nullptr;
  }

 private:
  struct Grab {
    Shortcut shortcut;
    unsigned int keycode = 0;
    unsigned int modifiers = 0;
  };

  Display* xdisplay() const { return GDK_DISPLAY_XDISPLAY(display_); }
  ::Window root_xid() const { return GDK_WINDOW_XID(root_); }

  void ungrab(const Grab& grab) {
    gdk_x11_display_error_trap_push(display_);
    for (unsigned int variant : lock_variants) {
      XUngrabKey(xdisplay(), grab.keycode, grab.modifiers | variant, root_xid());
    }
    gdk_x11_display_error_trap_pop_ignored(display_);
  }

  static GdkFilterReturn on_event(GdkXEvent* native, GdkEvent*, gpointer self) {
    auto* event = static_cast<XEvent*>(native);
    if (event->type != KeyPress && event->type != KeyRelease) return GDK_FILTER_CONTINUE;
    GdkFilterReturn result = GDK_FILTER_CONTINUE;
    run_guarded("global shortcut", [&] {
      result = static_cast<X11Shortcuts*>(self)->take(event->xkey, event->type == KeyPress);
    });
    return result;
  }

  GdkFilterReturn take(const XKeyEvent& key, bool pressed) {
    if (pressed) {
      const unsigned int modifiers = key.state & significant_modifiers;
      std::optional<Shortcut> shortcut;
      for (const auto& grab : grabs_) {
        if (grab.keycode == key.keycode && grab.modifiers == modifiers) shortcut = grab.shortcut;
      }
      if (!shortcut) return GDK_FILTER_CONTINUE;
      // A modifier pressed while the key repeats turns it into the other
      // shortcut: the first one ends there.
      auto held = held_.find(key.keycode);
      if (held != held_.end() && !(held->second == *shortcut)) {
        const Shortcut ended = held->second;
        held_.erase(held);
        deliver(ended, ShortcutState::Released);
      }
      held_[key.keycode] = *shortcut;
      deliver(*shortcut, ShortcutState::Pressed);
      return GDK_FILTER_REMOVE;
    }
    // A release carries the modifiers held at that moment, which need not be
    // those of the press (Ctrl may go up first): the key decides.
    auto held = held_.find(key.keycode);
    if (held == held_.end()) return GDK_FILTER_CONTINUE;
    const Shortcut shortcut = held->second;
    held_.erase(held);
    deliver(shortcut, ShortcutState::Released);
    return GDK_FILTER_REMOVE;
  }

  void deliver(const Shortcut& shortcut, ShortcutState state) {
    auto app = app_.lock();
    if (!app || !handler_) return;
    ShortcutHandler handler = handler_;  // the handler may close the service
    handler(*app, shortcut, state);
  }

  GdkDisplay* const display_;
  GdkWindow* const root_;
  const std::weak_ptr<AppHandle> app_;
  ShortcutHandler handler_;
  std::vector<Grab> grabs_;
  std::map<unsigned int, Shortcut> held_;  // keycode -> the shortcut whose press was reported
  bool closed_ = false;
};

}  // namespace

bool is_wayland_session(const os::Environment& environment) {
  const auto display = environment.get("WAYLAND_DISPLAY");
  return (display && !display->empty()) || environment.get("XDG_SESSION_TYPE") == "wayland";
}

std::shared_ptr<DesktopShortcuts> make_desktop_shortcuts(std::weak_ptr<AppHandle> app, ShortcutHandler handler,
                                                         const os::Environment& environment) {
  if (is_wayland_session(environment)) return make_portal_shortcuts(std::move(app), std::move(handler));
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return std::make_shared<UnavailableShortcuts>();
  return std::make_shared<X11Shortcuts>(display, std::move(app), std::move(handler));
}

}  // namespace qm::fw::gtk_backend
