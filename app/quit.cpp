#include "app/quit.hpp"

#include "app/app.hpp"
#include "app/sweep.hpp"

namespace brimvale {

namespace {

bool any_task_active(App& app) {
  std::lock_guard list(app.jobs->list_mu);
  for (const auto& t : app.jobs->list) {
    if (!task_state_final(task_state(*t))) return true;
  }
  return false;
}

}  // namespace

bool guard_window_close(App& app, Host& host) {
  if (!any_task_active(app)) return true;
  if (app.quitting.load()) return true;
  host.emit("ask-quit", nullptr);
  return false;
}

void cancel_all_tasks(App& app) {
  std::lock_guard list(app.jobs->list_mu);
  for (const auto& t : app.jobs->list) t->cancel.cancel();
}

void quit_app(App& app, Host& host) {
  app.quitting.store(true);
  cancel_all_tasks(app);
  // The process ends with the loop, before a cancelled job would get to
  // remove its temporary folder (a half-made archive, say).
  remove_own_job_folders(app);
  host.request_exit(0);
}

}  // namespace brimvale
