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

// Marks the program as quitting, cancels every task and asks the host to end
// the event loop with exit code 0.
void quit_app(App& app, Host& host);

// Fires the cancellation token of every task in the list (quit, sign-out,
// update hand-over), under the task-list lock, without waiting.
void cancel_all_tasks(App& app);

}  // namespace brimvale
