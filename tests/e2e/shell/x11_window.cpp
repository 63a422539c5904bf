#include "x11_window.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <thread>
#include <vector>

namespace okd::testing {

namespace {

Display* dpy(void* d) {
  return static_cast<Display*>(d);
}

std::optional<unsigned long> pid_of(Display* d, Window w) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  const Atom pid_atom = XInternAtom(d, "_NET_WM_PID", False);
  std::optional<unsigned long> out;
  if (XGetWindowProperty(d, w, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after,
                         &data) == Success &&
      type == XA_CARDINAL && format == 32 && count == 1)
    out = *reinterpret_cast<unsigned long*>(data);
  if (data) XFree(data);
  return out;
}

std::optional<std::string> title_of(Display* d, Window w) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  const Atom name = XInternAtom(d, "_NET_WM_NAME", False);
  const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  std::optional<std::string> out;
  if (XGetWindowProperty(d, w, name, 0, 1024, False, utf8, &type, &format, &count, &after, &data) ==
          Success &&
      type == utf8 && format == 8)
    out = std::string(reinterpret_cast<char*>(data), count);
  if (data) XFree(data);
  if (out) return out;
  char* plain = nullptr;
  if (XFetchName(d, w, &plain) && plain) {
    out = plain;
    XFree(plain);
  }
  return out;
}

// Other programs' windows may go away while the tree is walked. Xlib's own
// handler would end the test process at the first BadWindow, leaving the
// program running (and the test runner waiting on its output).
int ignore_x_error(Display*, XErrorEvent*) {
  return 0;
}

}  // namespace

X11Display::X11Display() : display_(XOpenDisplay(nullptr)) {
  XSetErrorHandler(&ignore_x_error);
}

X11Display::~X11Display() {
  if (display_) XCloseDisplay(dpy(display_));
}

unsigned long X11Display::find_window(pid_t pid, const std::string& title,
                                      std::chrono::milliseconds timeout) {
  Display* d = dpy(display_);
  if (!d) return 0;
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // The whole tree: a window manager, where there is one, reparents the
    // program's window into a frame of its own.
    std::vector<Window> pending{DefaultRootWindow(d)};
    while (!pending.empty()) {
      Window w = pending.back();
      pending.pop_back();
      if (pid_of(d, w) == static_cast<unsigned long>(pid) && title_of(d, w) == title) return w;
      Window root = 0, parent = 0;
      Window* children = nullptr;
      unsigned int n = 0;
      if (XQueryTree(d, w, &root, &parent, &children, &n) && children) {
        pending.insert(pending.end(), children, children + n);
        XFree(children);
      }
    }
    if (std::chrono::steady_clock::now() > end) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

std::optional<std::pair<int, int>> X11Display::min_size(unsigned long window) {
  Display* d = dpy(display_);
  if (!d) return std::nullopt;
  XSizeHints hints{};
  long supplied = 0;
  if (!XGetWMNormalHints(d, window, &hints, &supplied) || !(hints.flags & PMinSize))
    return std::nullopt;
  return std::pair{hints.min_width, hints.min_height};
}

bool X11Display::takes_delete_window(unsigned long window) {
  Display* d = dpy(display_);
  if (!d) return false;
  Atom* protocols = nullptr;
  int n = 0;
  bool found = false;
  const Atom del = XInternAtom(d, "WM_DELETE_WINDOW", False);
  if (XGetWMProtocols(d, window, &protocols, &n)) {
    for (int i = 0; i < n; ++i) found = found || protocols[i] == del;
    XFree(protocols);
  }
  return found;
}

bool X11Display::send_delete_window(unsigned long window) {
  Display* d = dpy(display_);
  if (!d) return false;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  const bool sent = XSendEvent(d, window, False, NoEventMask, &event) != 0;
  XFlush(d);
  return sent;
}

}  // namespace okd::testing
