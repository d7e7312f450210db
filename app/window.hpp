// The application inside the desktop window, shared by the program and the
// page-test tool so both run the same thing: App is built on the main thread
// once the window exists, every call of the page goes to `invoke_handler`, and
// a close request of the window passes the close guard (which keeps the window
// open and asks the page while a task is active).
//
// Header only: app/ itself links no GUI code; the executables that include it
// link platform/desktop.
#pragma once

#include <memory>

#include "app/app.hpp"
#include "app/dispatch.hpp"
#include "app/quit.hpp"
#include "app/sweep.hpp"
#include "platform/desktop/run.hpp"

namespace brimvale {

inline Result<DesktopWiring> wire_app_window(GtkHost& host, const AppEnv& env = AppEnv::from_process()) {
  Result<std::shared_ptr<App>> app = app_setup(env);
  if (!app) return std::unexpected(app.error());
  std::shared_ptr<App> shared = *app;
  DesktopWiring w;
  w.dispatch = [shared, &host](const std::string& name, nlohmann::json args, Reply reply) {
    invoke_handler(*shared, host, name, std::move(args), std::move(reply));
  };
  w.close_hook = [shared, &host] { return guard_window_close(*shared, host); };
  // The jobs `quit` cancelled leave their temporary folders: they go once the
  // window is down.
  w.after_close = [shared] { (void)remove_own_job_folders(*shared, kQuitCleanUpBound); };
  return w;
}

}  // namespace brimvale
