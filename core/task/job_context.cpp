/*
 * Builds a task's shared context from the home's settings and Google services, chooses its thread
 * count, starts the task and returns its id.
 */
#include "core/task/job_context.hpp"

#include <mutex>
#include <utility>

namespace brimvale {

std::uint64_t register_task(const TaskHome& home, TaskRequest req) {
  auto ctx = std::make_shared<JobContext>(JobContext{home.cfg, home.google});
  // Reads the context's own settings copy, the one the job will run with.
  const ThreadChoice choice = choose_threads(req.threads, ctx->cfg.threads, ctx->cfg.auto_threads);
  return start_task(home.jobs, std::move(ctx), choice, std::move(req))->id;
}

}  // namespace brimvale
