// task_made, task_pause, task_cancel, task_threads, tasks_clear.
//
// Each only changes fields of the task record; the job, its workers and the
// runner look at them on their own schedule. An unknown id is not an error.
#include <algorithm>

#include "app/app.hpp"
#include "app/commands/commands.hpp"
#include "app/task_view.hpp"

namespace brimvale {

using ojson = nlohmann::ordered_json;

CommandResult cmd_task_made(CommandCtx& ctx) {
  auto id = ctx.args.task_id("id");
  if (!id) return fail(id.error());
  TaskList& jobs = *ctx.app->jobs;
  std::vector<MadeItem> copy;
  {
    std::lock_guard list(jobs.list_mu);
    for (const auto& t : jobs.list) {
      if (t->id == *id) {
        std::lock_guard made(t->made_mu);
        copy = t->made;
        break;
      }
    }
  }
  return made_items_json(copy);
}

CommandResult cmd_task_pause(CommandCtx& ctx) {
  auto id = ctx.args.task_id("id");
  if (!id) return fail(id.error());
  auto on = ctx.args.boolean("on");
  if (!on) return fail(on.error());
  auto task = find_task(*ctx.app->jobs, *id);
  if (!task) return ojson(nullptr);
  task->paused.store(*on);
  std::lock_guard state(task->state_mu);
  if (*on && task->state == TaskState::running) task->state = TaskState::paused;
  if (!*on && task->state == TaskState::paused) task->state = TaskState::running;
  return ojson(nullptr);
}

CommandResult cmd_task_cancel(CommandCtx& ctx) {
  auto id = ctx.args.task_id("id");
  if (!id) return fail(id.error());
  if (auto task = find_task(*ctx.app->jobs, *id)) {
    task->cancel.cancel();
    task->paused.store(false);
  }
  return ojson(nullptr);
}

CommandResult cmd_task_threads(CommandCtx& ctx) {
  auto id = ctx.args.task_id("id");
  if (!id) return fail(id.error());
  auto n = ctx.args.count("n");
  if (!n) return fail(n.error());
  auto on = ctx.args.boolean("auto");
  if (!on) return fail(on.error());
  if (auto task = find_task(*ctx.app->jobs, *id)) {
    task->auto_threads.store(*on);
    if (!*on) task->limit.store(std::clamp<std::uint64_t>(*n, 1, 32));
  }
  return ojson(nullptr);
}

CommandResult cmd_tasks_clear(CommandCtx& ctx) {
  TaskList& jobs = *ctx.app->jobs;
  std::lock_guard list(jobs.list_mu);
  std::erase_if(jobs.list, [](const std::shared_ptr<Task>& t) {
    std::lock_guard state(t->state_mu);
    return task_state_final(t->state);
  });
  return ojson(nullptr);
}

}  // namespace brimvale
