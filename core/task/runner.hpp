// The task runner, job permits and the checkpoint.
//
// A command that starts long work registers a task and returns its id at once;
// the work runs later under a job permit:
//
//   start_task / register_task   create the task (queued, "Đang xếp hàng") and
//                                start run_task detached on the async pool
//   run_task                     wait for a permit or the task's cancellation,
//                                run the job body, write the final state
//   task_checkpoint              where jobs and workers obey pause and cancel
//   shrink_job_permits           withdraw permits when max_tasks is lowered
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

// Creates the task and starts its runner detached; returns the task.
std::shared_ptr<Task> start_task(TaskList& jobs, std::shared_ptr<JobContext> ctx, std::string_view kind,
                                 std::string_view title, std::string_view dest, ThreadChoice threads,
                                 JobBody body, AfterBody after = {});

// The whole runner, on the calling thread (start_task runs it detached).
void run_task(std::shared_ptr<FairSemaphore> sem, std::shared_ptr<Task> task,
              std::shared_ptr<JobContext> ctx, JobBody body, AfterBody after = {});

// Error "Đã huỷ" when the task is cancelled; while it is paused, re-checks
// every 300 ms (through the task's clock); otherwise returns at once.
Result<void> task_checkpoint(Task& task);

// Withdraws `n` permits in the semaphore's arrival order, as they come free,
// and discards them; returns at once (no thread waits for them).
void shrink_job_permits(FairSemaphore& sem, std::uint32_t n);

}  // namespace brimvale
