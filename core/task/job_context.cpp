#include "core/task/job_context.hpp"

#include <mutex>
#include <utility>

namespace brimvale {

std::shared_ptr<JobContext> new_job_context(std::shared_mutex& cfg_mu, const Settings& cfg,
                                            std::shared_ptr<const GoogleServices> google) {
  auto ctx = std::make_shared<JobContext>();
  {
    std::shared_lock lock(cfg_mu);
    ctx->cfg = cfg;
  }
  ctx->google = std::move(google);
  return ctx;
}

std::uint64_t register_task(const TaskHome& home, TaskRequest req) {
  auto ctx = new_job_context(home.cfg_mu, home.cfg, home.google);
  const ThreadChoice choice = choose_threads(req.threads, ctx->cfg.threads, ctx->cfg.auto_threads);
  return start_task(home.jobs, std::move(ctx), choice, std::move(req))->id;
}

}  // namespace brimvale
