// The task runner, job permits and the checkpoint.
//
// A command that starts long work registers a task and returns its id at once;
// the work runs later under a job permit:
//
//   start_task / register_task   create the task (queued, "Đang xếp hàng") and
//                                take its place in the permit queue; once the
//                                permit is granted the body gets a thread of
//                                the async pool (a queued task holds none)
//   task_checkpoint              where jobs and workers obey pause and cancel
//   set_job_permits              follow a new max_tasks: add permits at once,
//                                or withdraw them (shrink_job_permits)
//
// Tasks are served in the order they were registered: the place in the permit
// queue is taken by start_task on the registering thread.
//
// A task that was paused while queued starts paused (its job waits at its
// first checkpoint).
//
// Final state, result and stage once the body returns (cancellation wins over
// every outcome):
//   cancel fired                 cancelled, stage "Đã huỷ", result untouched
//   body returned an error M     failed, result M, stage "Lỗi: M"
//   body returned S, err e, ok o failed when e > 0 and o = 0, else done;
//                                result S, stage "S · e lỗi" when e > 0, else S
// A body that throws counts as an error with the exception's text; its permit
// is given back all the same. The permit is held from running until after the
// final state is written, paused time included.
//
// Job bodies run on a thread of their own (the async pool) and may block in
// any token-taking wait. They report progress only through the Task record.
//
// Threads: all functions may be called from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/task/task.hpp"
#include "platform/error.hpp"
#include "platform/runtime/fair_semaphore.hpp"

namespace brimvale {

struct JobContext;  // core/task/job_context.hpp

// A job body: its request is captured; returns the summary text or an error.
using JobBody = std::move_only_function<Result<std::string>(const std::shared_ptr<JobContext>& ctx,
                                                            const std::shared_ptr<Task>& task)>;
// Runs after the body returned and before the final state is written (sync
// runs record themselves in their pair here).
using AfterBody = std::move_only_function<void(const std::shared_ptr<Task>& task)>;

// The thread count of a new task.
struct ThreadChoice {
  std::uint64_t threads = 8;
  bool auto_threads = false;
};
// A requested count other than 0 gives min(count, 32) with automatic threads
// off; none or 0 gives the settings' `threads` and `auto_threads`.
ThreadChoice choose_threads(std::optional<std::uint64_t> requested, std::uint64_t cfg_threads,
                            bool cfg_auto_threads);

// What a command asks of a new task.
struct TaskRequest {
  std::string kind;    // "down", "sync", or the upload kind the page sent
  std::string title;   // as shown to the user
  std::string dest;    // destination label (dest_label), or a download's output folder
  std::optional<std::uint64_t> threads;  // the command's `threads`; none or 0: the settings'
  JobBody body;        // the work, its request captured
  AfterBody after;     // optional: runs after the body, before the final state
};

// Creates the task with `threads` (the request's `threads` is not looked at),
// takes its place in the permit queue and starts its runner detached; returns
// the task.
std::shared_ptr<Task> start_task(TaskList& jobs, std::shared_ptr<JobContext> ctx, ThreadChoice threads,
                                 TaskRequest req);

// Error "Đã huỷ" when the task is cancelled; while it is paused, re-checks
// every 300 ms (through the task's clock); otherwise returns at once.
Result<void> task_checkpoint(Task& task);

// Withdraws `n` permits in the semaphore's arrival order, as they come free,
// and discards them; returns at once (no thread waits for them).
void shrink_job_permits(FairSemaphore& sem, std::uint32_t n);

// Makes `max_tasks` the registry's permit count: exchanges `limit`, then adds
// the difference at once when it rose, or withdraws it through
// shrink_job_permits when it fell (running jobs are never stopped; fewer start
// afterwards). Calls must not overlap (cfg_set runs one at a time).
void set_job_permits(TaskList& jobs, std::size_t max_tasks);

}  // namespace brimvale
