#include "app/quit.hpp"

#include "app/app.hpp"
#include "app/sweep.hpp"

namespace brimvale {

bool guard_window_close(App& app, Host& host) {
  if (!app.jobs->any_active()) return true;
  if (app.quitting.load()) return true;
  host.emit("ask-quit", nullptr);
  return false;
}

void quit_app(App& app, Host& host) {
  app.quitting.store(true);
  app.jobs->cancel_all();
  // The process ends with the loop, before a cancelled job would get to
  // remove its temporary folder (a half-made archive, say).
  remove_own_job_folders(app);
  host.request_exit(0);
}

}  // namespace brimvale
