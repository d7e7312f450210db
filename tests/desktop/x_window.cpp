/*
 * Finds the program's window from outside the program and asks it to close. find_program_window
 * reads _NET_WM_PID on each direct child of the root window and returns the first one whose pid,
 * title and viewable state all match, so a window nested under another is never found;
 * send_close_request posts WM_DELETE_WINDOW to that window.
 */
#include "tests/desktop/x_window.hpp"

#include <cstring>

#include <X11/Xatom.h>

namespace brimvale::xwindow {
namespace {

// Xlib's default handler would end the process on the BadWindow of a window
// that went away between listing it and reading its properties.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

}  // namespace

Window find_program_window(Display* dpy, pid_t pid) {
  // The handler stays installed after this returns and applies to every later X error in the
  // process.
  XSetErrorHandler(ignore_x_error);
  Atom pid_atom = XInternAtom(dpy, "_NET_WM_PID", False);
  Window root = DefaultRootWindow(dpy), parent, *kids = nullptr;
  unsigned n = 0;
  Window found = 0;
  if (!XQueryTree(dpy, root, &root, &parent, &kids, &n)) return 0;
  for (unsigned i = 0; i < n && !found; ++i) {
    Atom type;
    int format;
    unsigned long items, after;
    unsigned char* data = nullptr;
    // Offset 0 and length 1 ask for one 32-bit item; Xlib hands format-32 data back as longs,
    // which is why the value is read as a long below.
    if (XGetWindowProperty(dpy, kids[i], pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &items,
                           &after, &data) == Success &&
        data && items == 1) {
      long owner = *reinterpret_cast<long*>(data);
      char* name = nullptr;
      XWindowAttributes attrs;
      // The checks short-circuit: the title is fetched only when the pid matches, and the
      // attributes only when the title matches.
      if (owner == pid && XFetchName(dpy, kids[i], &name) && name &&
          std::strcmp(name, "Brimvale") == 0 && XGetWindowAttributes(dpy, kids[i], &attrs) &&
          attrs.map_state == IsViewable) {
        found = kids[i];
      }
      if (name) XFree(name);
    }
    if (data) XFree(data);
  }
  if (kids) XFree(kids);
  return found;
}

void send_close_request(Display* dpy, Window w) {
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = w;
  ev.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
  ev.xclient.data.l[1] = CurrentTime;
  XSendEvent(dpy, w, False, NoEventMask, &ev);
  XFlush(dpy);
}

}  // namespace brimvale::xwindow
