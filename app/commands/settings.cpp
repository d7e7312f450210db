// cfg_set: replaces the settings, carries the live ones over, rewrites cfg.json.
#include "app/app.hpp"
#include "app/commands/commands.hpp"
#include "platform/os/files.hpp"
#include "core/task/runner.hpp"

namespace brimvale {

Result<void> save_settings_file(const std::filesystem::path& file, const Settings& cfg) {
  return write_file_atomically(file, settings_to_file_text(cfg));
}

CommandResult cmd_cfg_set(CommandCtx& ctx) {
  App& app = *ctx.app;
  auto raw = ctx.args.value("cfg");
  if (!raw) return fail(raw.error());
  auto read = settings_from_json(**raw);
  if (!read) return fail(ctx.args.argument_error("cfg", read.error().text()));
  Settings next = *read;
  settings_normalize(next);

  // One call at a time: overlapping calls would interleave the permit
  // arithmetic and the file write.
  std::lock_guard one_at_a_time(app.cfg_write_mu);

  std::string old_server;
  std::uint64_t old_max = 0;
  {
    std::shared_lock lock(app.cfg_mu);
    old_server = app.cfg.server;
    old_max = app.cfg.max_tasks;
  }
  if (next.server != old_server) app.account->set_server(next.server);

  if (next.max_tasks != old_max) set_job_permits(*app.jobs, next.max_tasks);

  {
    std::unique_lock lock(app.cfg_mu);
    app.cfg = settings_clone(next);
  }
  {
    // A failed write is silent: the new settings stay in force for this run.
    std::shared_lock lock(app.cfg_mu);
    (void)store_settings(app, app.cfg);
  }
  return settings_json(next);
}

}  // namespace brimvale
