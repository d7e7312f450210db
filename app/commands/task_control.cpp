// task_made, task_pause, task_cancel, task_threads, tasks_clear.
//
// Each only changes fields of the task record; the job, its workers and the
// runner look at them on their own schedule. An unknown id is not an error.
#include <algorithm>

#include "app/app.hpp"
#include "app/commands/commands.hpp"

namespace brimvale {

using ojson = nlohmann::ordered_json;

CommandResult cmd_task_made(CommandCtx& ctx) {
  auto id = ctx.args.task_id("id");
  if (!id) return fail(id.error());
  auto task = ctx.app->jobs->find(*id);
  return json::to_json(task ? task_made_items(*task) : std::vector<MadeItem>{});
}

CommandResult cmd_task_pause(CommandCtx& ctx) {
  auto id = ctx.args.task_id("id");
  if (!id) return fail(id.error());
  auto on = ctx.args.boolean("on");
  if (!on) return fail(on.error());
  auto task = ctx.app->jobs->find(*id);
  if (task) set_task_paused(*task, *on);
  return ojson(nullptr);
}

CommandResult cmd_task_cancel(CommandCtx& ctx) {
  auto id = ctx.args.task_id("id");
  if (!id) return fail(id.error());
  if (auto task = ctx.app->jobs->find(*id)) cancel_task(*task);
  return ojson(nullptr);
}

CommandResult cmd_task_threads(CommandCtx& ctx) {
  auto id = ctx.args.task_id("id");
  if (!id) return fail(id.error());
  auto n = ctx.args.count("n");
  if (!n) return fail(n.error());
  auto on = ctx.args.boolean("auto");
  if (!on) return fail(on.error());
  if (auto task = ctx.app->jobs->find(*id)) {
    task->auto_threads.store(*on);
    if (!*on) task->limit.store(std::clamp<std::uint64_t>(*n, 1, 32));
  }
  return ojson(nullptr);
}

CommandResult cmd_tasks_clear(CommandCtx& ctx) {
  ctx.app->jobs->clear_final();
  return ojson(nullptr);
}

}  // namespace brimvale
