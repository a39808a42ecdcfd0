// Another program on the same X display, for tests of the client's global
// shortcuts:
//   other_x_client hold MODS    grabs "/" with exactly MODS on the root window
//   other_x_client try MODS     the same, then ends at once
//   other_x_client window       maps a window of its own and takes the focus
// MODS joins ctrl, shift, lock and numlock with "+". It prints "held" or
// "refused" after a grab ("focused" once its window has the focus), then
// "key <keysym> <ctrl|->" for each key press it receives, and ends when its
// standard input closes (or after 300 s).
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static int grab_failed = 0;

static int on_error(Display* display, XErrorEvent* error) {
  (void)display;
  if (error->error_code == BadAccess) grab_failed = 1;
  return 0;
}

static int parse_modifiers(const char* text, unsigned int* mask) {
  char copy[128];
  snprintf(copy, sizeof copy, "%s", text);
  *mask = 0;
  for (char* part = strtok(copy, "+"); part; part = strtok(NULL, "+")) {
    if (strcmp(part, "ctrl") == 0) *mask |= ControlMask;
    else if (strcmp(part, "shift") == 0) *mask |= ShiftMask;
    else if (strcmp(part, "lock") == 0) *mask |= LockMask;
    else if (strcmp(part, "numlock") == 0) *mask |= Mod2Mask;
    else return 0;
  }
  return 1;
}

static void say(const char* line) {
  printf("%s\n", line);
  fflush(stdout);
}

// Reports key presses until standard input closes or the bound passes.
static void serve(Display* display) {
  const time_t end = time(NULL) + 300;
  struct pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
  while (time(NULL) < end) {
    while (XPending(display)) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == FocusIn) say("focused");
      if (event.type != KeyPress) continue;
      KeySym sym = XLookupKeysym(&event.xkey, 0);
      const char* name = XKeysymToString(sym);
      printf("key %s %s\n", name ? name : "?", (event.xkey.state & ControlMask) ? "ctrl" : "-");
      fflush(stdout);
    }
    if (poll(fds, 2, 1000) < 0) return;
    if (fds[1].revents) {
      char buffer[64];
      if (read(STDIN_FILENO, buffer, sizeof buffer) <= 0) return;
    }
  }
}

int main(int argc, char** argv) {
  alarm(300);  // a test that forgets this program does not keep it
  if (argc < 2) return 2;
  Display* display = XOpenDisplay(NULL);
  if (!display) {
    fprintf(stderr, "no display\n");
    return 1;
  }
  Window root = DefaultRootWindow(display);

  if (strcmp(argv[1], "window") == 0) {
    Window window = XCreateSimpleWindow(display, root, 100, 100, 300, 200, 0, 0, 0xffffff);
    XStoreName(display, window, "other program");
    XSelectInput(display, window, KeyPressMask | FocusChangeMask | StructureNotifyMask);
    XMapRaised(display, window);
    for (;;) {  // the window manager maps it; then it asks for the focus
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == MapNotify) break;
    }
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
    serve(display);
    return 0;
  }

  unsigned int mask = 0;
  if ((strcmp(argv[1], "hold") != 0 && strcmp(argv[1], "try") != 0) || argc != 3 || !parse_modifiers(argv[2], &mask)) {
    fprintf(stderr, "usage: other_x_client hold|try MODS | window\n");
    return 2;
  }
  XSetErrorHandler(on_error);
  XGrabKey(display, XKeysymToKeycode(display, XK_slash), mask, root, False, GrabModeAsync, GrabModeAsync);
  XSync(display, False);
  say(grab_failed ? "refused" : "held");
  if (strcmp(argv[1], "hold") == 0 && !grab_failed) serve(display);
  XCloseDisplay(display);
  return 0;
}
