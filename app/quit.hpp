// The window-close guard and quitting.
//
// Main thread only (the window's close hook and the inline `quit` command).
#pragma once

#include "platform/host.hpp"

namespace brimvale {

struct App;

// Called for a close request of the window. True lets the window close (no
// active task, or quitting already); false keeps it open and sends "ask-quit".
bool guard_window_close(App& app, Host& host);

// Marks the program as quitting, cancels every task (TaskList::cancel_all,
// without waiting) and asks the host to end the event loop with exit code 0.
void quit_app(App& app, Host& host);

}  // namespace brimvale
