#include "app/quit.hpp"

#include "app/app.hpp"

namespace brimvale {

bool guard_window_close(App& app, Host& host) {
  if (!app.tasks->any_active()) return true;
  if (app.quitting.load()) return true;
  host.emit("ask-quit", nullptr);
  return false;
}

void quit_app(App& app, Host& host) {
  app.quitting.store(true);
  app.tasks->cancel_all();
  // The cancelled jobs' temporary folders are removed once the window has
  // gone (remove_own_job_folders), never here on the window's thread.
  host.request_exit(0);
}

}  // namespace brimvale
