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
  auto task = ctx.app->tasks->find(*id);
  return json::to_json(task ? task_made_items(*task) : std::vector<MadeItem>{});
}

namespace {

// The commands' arguments, one record each (keys read in this order).
struct TaskPauseCall {
  std::uint64_t id = 0;
  bool on = false;
};
inline auto json_record(json::Tag<TaskPauseCall>) {
  return json::record<TaskPauseCall>("TaskPauseCall", json::required("id", &TaskPauseCall::id),
                                     json::required("on", &TaskPauseCall::on));
}

struct TaskThreadsCall {
  std::uint64_t id = 0;
  std::uint64_t n = 0;
  bool on = false;  // automatic
};
inline auto json_record(json::Tag<TaskThreadsCall>) {
  return json::record<TaskThreadsCall>("TaskThreadsCall", json::required("id", &TaskThreadsCall::id),
                                       json::required("n", &TaskThreadsCall::n),
                                       json::required("auto", &TaskThreadsCall::on));
}

}  // namespace

CommandResult cmd_task_pause(CommandCtx& ctx) {
  auto call = ctx.args.record<TaskPauseCall>();
  if (!call) return fail(call.error());
  if (auto task = ctx.app->tasks->find(call->id)) set_task_paused(*task, call->on);
  return ojson(nullptr);
}

CommandResult cmd_task_cancel(CommandCtx& ctx) {
  auto id = ctx.args.task_id("id");
  if (!id) return fail(id.error());
  if (auto task = ctx.app->tasks->find(*id)) cancel_task(*task);
  return ojson(nullptr);
}

CommandResult cmd_task_threads(CommandCtx& ctx) {
  auto call = ctx.args.record<TaskThreadsCall>();
  if (!call) return fail(call.error());
  if (auto task = ctx.app->tasks->find(call->id)) {
    task->auto_threads.store(call->on);
    if (!call->on) task->limit.store(std::clamp<std::uint64_t>(call->n, 1, 32));
  }
  return ojson(nullptr);
}

CommandResult cmd_tasks_clear(CommandCtx& ctx) {
  ctx.app->tasks->clear_final();
  return ojson(nullptr);
}

}  // namespace brimvale
