// run_desktop: the program's life on the desktop, from the process entry to
// its exit code.
//
// In order: the calling thread is named "main"; the fixed configuration is
// built on a start-up thread with an 8 MiB stack that is joined at once; GTK
// starts and the window "main" is created; once the event loop runs, `setup`
// is called on the main thread with the window's Host and returns the command
// dispatcher and the close hook; then the page is loaded (so no call reaches
// a dispatcher that does not exist yet). When the loop ends, the window is
// taken down, the wiring's clean-up runs, and the process ends with the
// loop's code through _exit after flushing the standard streams: worker
// threads may still be running, and destructors must not race them.
//
// Stops during start-up (one line on stderr, exit code 101; in run_desktop
// the same text also in a message dialog when there is a display, and the
// process ends once the user has closed it):
//   the start-up thread cannot be created: "unable to create thread with 8MiB stack";
//   the configuration fails: "configuration failed during creation: <why>";
//   GTK, the window or `setup` fail: "không khởi động được Brimvale: <why>".
//
// Threads: call from the process's first thread, once.
#pragma once

#include <functional>

#include "platform/desktop/gtk_host.hpp"
#include "platform/error.hpp"

namespace brimvale {

struct DesktopWiring {
  Dispatch dispatch;
  CloseHook close_hook;
  // Called once the event loop has ended and the window is gone, just before
  // the process exits (on the main thread; bounds its own time).
  std::function<void()> after_close;
};

using DesktopSetup = std::function<Result<DesktopWiring>(GtkHost& host)>;

// With `bus_id` (a valid application id), the program is one window on the
// session bus under that name: when a window of that name already runs, it
// is asked to come to the front and this process ends with 0 before it makes
// a window of its own; later starts raise this one. Without a session bus
// nothing is handed over (the data folder's lock still keeps a second
// program out).
[[noreturn]] void run_desktop(int argc, char** argv, DesktopSetup setup, const std::string& bus_id = {});

// The steps of run_desktop, for a test tool that makes its window later (when
// a WebDriver session asks for it). Each stops the process as run_desktop does.
//   start_desktop: names the thread, builds the configuration, starts GTK;
//   wire_desktop:  runs `setup` for `host`, wires its answer, loads the page
//                  (main thread, inside the event loop);
//   end_desktop:   takes `host`'s window down (when given), runs the wiring's
//                  `after_close`, flushes the standard streams and _exits
//                  with `code`.
AppConfig start_desktop(int& argc, char**& argv);
void wire_desktop(GtkHost& host, const DesktopSetup& setup);
[[noreturn]] void end_desktop(int code, GtkHost* host = nullptr);

// The message of a failed start-up, and its exit code.
inline constexpr const char* startup_failed_text = "không khởi động được Brimvale";
inline constexpr int startup_failed_code = 101;

// Builds the configuration on a thread with an 8 MiB stack and joins it.
// The error of a thread that could not be created says so.
Result<AppConfig> build_config_on_startup_thread();

}  // namespace brimvale
