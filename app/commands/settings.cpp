// cfg_set: replaces the settings, carries the live ones over, rewrites cfg.json.
#include "app/app.hpp"
#include "app/commands/commands.hpp"
#include "core/task/runner.hpp"

namespace brimvale {

CommandResult cmd_cfg_set(CommandCtx& ctx) {
  App& app = *ctx.app;
  auto read = ctx.args.get<Settings>("cfg");
  if (!read) return fail(std::move(read.error()));
  Settings next = *read;
  settings_normalize(next);

  // One call at a time (the store's rule): overlapping calls would interleave
  // the permit arithmetic and the file write. A failed write is silent: the
  // new settings stay in force for this run.
  (void)app.config.replace(next, [&app](const Settings& old, const Settings& now) {
    if (now.server != old.server) app.account->set_server(now.server);
    if (now.max_tasks != old.max_tasks) set_job_permits(*app.tasks, now.max_tasks);
  });
  return settings_json(next);
}

}  // namespace brimvale
