#include "core/task/runner.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <utility>

#include <fmt/format.h>

#include "platform/runtime/thread_pool.hpp"
#include "platform/mutex.hpp"

namespace brimvale {

ThreadChoice choose_threads(std::optional<std::uint64_t> requested, std::uint64_t cfg_threads,
                            bool cfg_auto_threads) {
  if (requested && *requested != 0) return ThreadChoice{std::min<std::uint64_t>(*requested, 32), false};
  return ThreadChoice{cfg_threads, cfg_auto_threads};
}

namespace {

void end_cancelled_before_start(Task& task) {
  set_stage(task, cancelled_error().text());
  set_task_state(task, TaskState::cancelled);
}

// No thread could be had for the body: the task ends failed with the reason.
void fail_task_unstarted(Task& task, const std::string& why) {
  {
    MutexLock lock(task.mu);
    task.result = why;
  }
  set_stage_owned(task, fmt::format("Lỗi: {}", why));
  set_task_state(task, TaskState::failed);
}

// The part of the runner that holds the permit: the body and the final state.
void run_with_permit(SemaphorePermit permit, const std::shared_ptr<Task>& task,
                     const std::shared_ptr<JobContext>& ctx, JobBody& body, AfterBody& after);

}  // namespace

std::shared_ptr<Task> start_task(TaskList& jobs, std::shared_ptr<JobContext> ctx, ThreadChoice threads,
                                 TaskRequest req) {
  // The id and the place in the permit queue are taken in one step, on the
  // registering thread: of two registrations at once, the lower id is served
  // first. A queued task holds no thread: the body gets one once its permit is
  // granted (the grant may come inside this call; it takes no registry lock).
  MutexLock registering(jobs.register_mu);
  auto task = new_task(jobs, req.kind, req.title, req.dest, threads.threads, threads.auto_threads);
  acquire_permit_async(
      jobs.sem, 1, task->cancel,
      [task, ctx = std::move(ctx), body = std::move(req.body), after = std::move(req.after)](
          SemaphorePermit permit) mutable {
        if (!permit) {
          end_cancelled_before_start(*task);
          return;
        }
        auto held = std::make_shared<SemaphorePermit>(std::move(permit));
        auto started = spawn_detached([held, task, ctx = std::move(ctx), body = std::move(body),
                                       after = std::move(after)]() mutable {
          run_with_permit(std::move(*held), task, ctx, body, after);
        });
        if (!started) {
          // No thread for the body: the task ends failed and the permit goes back.
          fail_task_unstarted(*task, started.error().text());
          held->reset();
        }
      });
  return task;
}

namespace {

Result<std::string> run_body(JobBody& body, const std::shared_ptr<JobContext>& ctx,
                             const std::shared_ptr<Task>& task) {
  try {
    return body(ctx, task);
  } catch (const std::exception& e) {
    return fail(e.what());
  } catch (...) {
    return fail("unknown exception");
  }
}

}  // namespace

namespace {

void run_with_permit(SemaphorePermit permit, const std::shared_ptr<Task>& task,
                     const std::shared_ptr<JobContext>& ctx, JobBody& body, AfterBody& after) {
  {
    // A pause asked for while queued holds from the start.
    MutexLock lock(task->mu);
    task->state = task->paused.load() ? TaskState::paused : TaskState::running;
    task->started = task->clock->now();
  }
  Result<std::string> outcome = run_body(body, ctx, task);
  if (after) {
    try {
      after(task);
    } catch (...) {
      // The hook's own failure must not leave the task running.
    }
  }
  {
    MutexLock lock(task->mu);
    task->ended = task->clock->now();
  }
  // The result and stage are written before the final state, so whoever sees
  // the final state also sees them.
  if (task->cancel.cancelled()) {
    set_stage(*task, cancelled_error().text());
    set_task_state(*task, TaskState::cancelled);
  } else if (!outcome) {
    const std::string& msg = outcome.error().text();
    {
      MutexLock lock(task->mu);
      task->result = msg;
    }
    set_stage_owned(*task, fmt::format("Lỗi: {}", msg));
    set_task_state(*task, TaskState::failed);
  } else {
    const std::uint64_t e = task->err.load();
    const std::uint64_t o = task->ok.load();
    {
      MutexLock lock(task->mu);
      task->result = *outcome;
    }
    set_stage_owned(*task, e > 0 ? fmt::format("{} · {} lỗi", *outcome, e) : *outcome);
    set_task_state(*task, e > 0 && o == 0 ? TaskState::failed : TaskState::done);
  }
  permit.reset();
}

}  // namespace

Result<void> task_checkpoint(Task& task) {
  for (;;) {
    if (task.cancel.cancelled()) return fail_cancelled();
    if (!task.paused.load(std::memory_order_relaxed)) return {};
    task.clock->sleep_for(std::chrono::milliseconds(300), task.cancel);
  }
}

void shrink_job_permits(FairSemaphore& sem, std::uint32_t n) { sem.withdraw(n); }

void set_job_permits(TaskList& jobs, std::size_t max_tasks) {
  const std::size_t old = jobs.limit.exchange(max_tasks);
  if (max_tasks > old) {
    jobs.sem->add(max_tasks - old);
  } else if (max_tasks < old) {
    shrink_job_permits(*jobs.sem, static_cast<std::uint32_t>(old - max_tasks));
  }
}

}  // namespace brimvale
