// The program's window on an X display, seen from outside the program: found
// by its process id and title, and sent the close request a window manager
// sends when the user clicks the close button. For tests and test tools.
#pragma once

#include <sys/types.h>

#include <X11/Xlib.h>

namespace brimvale::xwindow {

// The mapped top-level window of process `pid` titled "Brimvale", or 0.
// Windows of other programs on a shared display may go away while they are
// looked at; the errors that gives are ignored.
Window find_program_window(Display* dpy, pid_t pid);

// WM_PROTOCOLS / WM_DELETE_WINDOW to `w`, flushed.
void send_close_request(Display* dpy, Window w);

}  // namespace brimvale::xwindow
