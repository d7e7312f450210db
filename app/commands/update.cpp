// upd_check and upd_install: the self-update commands.
//
// Both name the system the program runs on, so on Linux, where the download
// page offers no installer, the check still reports the version, notes and page
// and the install ends before anything is downloaded.
#include "app/app.hpp"
#include "app/commands/commands.hpp"
#include "app/quit.hpp"
#include "core/build_config.hpp"
#include "core/lib/names.hpp"
#include "core/update/install.hpp"
#include "core/update/update_info.hpp"
#include "platform/runtime/thread_pool.hpp"

namespace brimvale {

namespace {

constexpr const char* kOsName = "linux";

}  // namespace

CommandResult cmd_upd_check(CommandCtx& ctx) {
  App& app = *ctx.app;
  const std::string server = app.settings().server;
  auto info =
      fetch_update_info(app.http, server, build::app_version, kOsName, *app.clock);
  if (!info) return fail(info.error());
  return update_info_json(*info);
}

Result<void> upd_install_for(const std::shared_ptr<App>& app, Host& host, std::string_view os,
                             ProcessLauncher launch, const std::filesystem::path& temp_dir) {
  // After a hand-over the script is about to run the files in the update
  // folder; nothing may rewrite them.
  if (app->quitting) return fail(kUpdateBusyText);
  InstallEnv env;
  env.http = &app->http;
  env.server = app->settings().server;
  env.cur = build::app_version;
  env.os = std::string(os);
  env.clock = app->clock;
  env.temp_dir = temp_dir;
  env.emit = [&host](std::string_view event, const nlohmann::ordered_json& payload) {
    host.emit(event, payload);
  };
  env.launch = std::move(launch);
  // The host lives as long as the event loop; the exit thread keeps App alive.
  env.hand_over = [app, host = &host] {
    app->quitting = true;
    app->tasks->cancel_all();
    auto pause = spawn_detached([app, host] {
      exit_after_update(*app->clock, [host](int code) { host->request_exit(code); });
    });
    // Without a thread for the short pause, leave at once: the script is
    // already waiting for this process to end.
    if (!pause) host->request_exit(0);
  };
  env.gate = &app->update_gate;
  return install_update(env);
}

CommandResult cmd_upd_install(CommandCtx& ctx) {
  auto done = upd_install_for(ctx.app, ctx.host, kOsName, start_detached_process, system_temp_dir());
  if (!done) return fail(done.error());
  return nlohmann::ordered_json(nullptr);
}

}  // namespace brimvale
