// brimvale-close-request: asks the program's window to close, as the window
// manager does when the user clicks its close button (test tool, for the
// page tests' close guard).
//
//   brimvale-close-request PID
//
// Waits up to 30 s for the mapped window titled "Brimvale" of process PID on
// $DISPLAY, sends it WM_DELETE_WINDOW and exits 0. Exit 1: no such window in
// time; 2: bad arguments or no display.
#include <sys/types.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "tests/desktop/x_window.hpp"

int main(int argc, char** argv) {
  using namespace std::chrono_literals;
  char* end = nullptr;
  const long pid = argc == 2 ? std::strtol(argv[1], &end, 10) : 0;
  if (argc != 2 || pid <= 0 || *end != '\0') {
    std::fprintf(stderr, "usage: brimvale-close-request PID\n");
    return 2;
  }
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) {
    std::fprintf(stderr, "brimvale-close-request: no display\n");
    return 2;
  }
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  Window w = 0;
  while (!(w = brimvale::xwindow::find_program_window(dpy, static_cast<pid_t>(pid))) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
  }
  if (w) brimvale::xwindow::send_close_request(dpy, w);
  XCloseDisplay(dpy);
  if (!w) std::fprintf(stderr, "brimvale-close-request: no window of process %ld\n", pid);
  return w ? 0 : 1;
}
