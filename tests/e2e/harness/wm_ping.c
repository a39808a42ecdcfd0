// Measures how quickly a client's windows answer the window manager's
// _NET_WM_PING while a test runs: a window whose main loop is stuck answers
// late or not at all. Usage: wm_ping <pid> <duration-ms> <interval-ms>
// Prints {"windows":W,"sent":S,"answered":A,"maxMs":M}; an unanswered ping
// counts from its sending to the end of the run, a second after the last one.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#define MAX_WINDOWS 16
#define MAX_PINGS 100000

static const double answer_grace = 1000;

static double now_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

static int window_pid(Display* d, Window w, Atom pid_atom, unsigned long* pid) {
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = NULL;
  if (XGetWindowProperty(d, w, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) != Success)
    return 0;
  int ok = data && count == 1 && format == 32;
  if (ok) *pid = *(unsigned long*)data;
  if (data) XFree(data);
  return ok;
}

static int pings(Display* d, Window w, Atom ping) {
  Atom* protocols = NULL;
  int count = 0, found = 0;
  if (!XGetWMProtocols(d, w, &protocols, &count)) return 0;
  for (int i = 0; i < count; i++) found |= protocols[i] == ping;
  XFree(protocols);
  return found;
}

static int viewable(Display* d, Window w) {
  XWindowAttributes a;
  return XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable;
}

// The client's mapped top-level windows that take pings, below the window manager's frames too.
static void collect(Display* d, Window w, unsigned long pid, Atom pid_atom, Atom ping, Window* out, int* n, int depth) {
  unsigned long found;
  if (*n < MAX_WINDOWS && window_pid(d, w, pid_atom, &found) && found == pid && pings(d, w, ping) && viewable(d, w)) {
    out[(*n)++] = w;
    return;
  }
  if (depth > 2) return;
  Window root, parent, *children = NULL;
  unsigned int count = 0;
  if (!XQueryTree(d, w, &root, &parent, &children, &count)) return;
  for (unsigned int i = 0; i < count; i++) collect(d, children[i], pid, pid_atom, ping, out, n, depth + 1);
  if (children) XFree(children);
}

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: wm_ping <pid> <duration-ms> <interval-ms>\n");
    return 2;
  }
  const unsigned long pid = strtoul(argv[1], NULL, 10);
  const double duration = atof(argv[2]), interval = atof(argv[3]);
  Display* d = XOpenDisplay(NULL);
  if (!d) {
    fprintf(stderr, "wm_ping: no display\n");
    return 2;
  }
  Window root = DefaultRootWindow(d);
  Atom protocols = XInternAtom(d, "WM_PROTOCOLS", False);
  Atom ping = XInternAtom(d, "_NET_WM_PING", False);
  Atom pid_atom = XInternAtom(d, "_NET_WM_PID", False);
  Window windows[MAX_WINDOWS];
  int n = 0;
  collect(d, root, pid, pid_atom, ping, windows, &n, 0);
  if (n == 0) {
    printf("{\"windows\":0,\"sent\":0,\"answered\":0,\"maxMs\":0}\n");
    return 0;
  }
  // Answers go to the root window with SubstructureNotify among their masks.
  XSelectInput(d, root, SubstructureNotifyMask);

  static double sent_at[MAX_PINGS];
  static char answered[MAX_PINGS];
  long sent = 0, got = 0;
  double worst = 0;
  const double start = now_ms();
  double next = start;
  for (;;) {
    double t = now_ms();
    // Sending stops at the duration; late answers are collected for a while after.
    if (t - start >= duration + answer_grace || (t - start >= duration && got == sent)) break;
    if (t >= next && t - start < duration && sent < MAX_PINGS) {
      for (int i = 0; i < n && sent < MAX_PINGS; i++) {
        XEvent e;
        memset(&e, 0, sizeof e);
        e.xclient.type = ClientMessage;
        e.xclient.window = windows[i];
        e.xclient.message_type = protocols;
        e.xclient.format = 32;
        e.xclient.data.l[0] = (long)ping;
        e.xclient.data.l[1] = sent + 1;  // the timestamp slot carries the ping's number
        e.xclient.data.l[2] = (long)windows[i];
        XSendEvent(d, windows[i], False, NoEventMask, &e);
        sent_at[sent] = t;
        sent++;
      }
      XFlush(d);
      next += interval;
    }
    while (XPending(d)) {
      XEvent e;
      XNextEvent(d, &e);
      if (e.type != ClientMessage || e.xclient.message_type != protocols || (Atom)e.xclient.data.l[0] != ping) continue;
      long number = e.xclient.data.l[1];
      if (number < 1 || number > sent || answered[number - 1]) continue;
      answered[number - 1] = 1;
      got++;
      double late = now_ms() - sent_at[number - 1];
      if (late > worst) worst = late;
    }
    struct pollfd p = {ConnectionNumber(d), POLLIN, 0};
    double wait = next - now_ms();
    poll(&p, 1, wait < 1 ? 1 : (int)wait);
  }
  const double end = now_ms();
  for (long i = 0; i < sent; i++) {
    if (!answered[i] && end - sent_at[i] > worst) worst = end - sent_at[i];
  }
  printf("{\"windows\":%d,\"sent\":%ld,\"answered\":%ld,\"maxMs\":%.1f}\n", n, sent, got, worst);
  XCloseDisplay(d);
  return 0;
}
