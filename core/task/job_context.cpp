#include "core/task/job_context.hpp"

#include <mutex>
#include <utility>

namespace brimvale {

std::shared_ptr<JobContext> new_job_context(std::shared_mutex& cfg_mu, const Settings& cfg,
                                            std::shared_ptr<AccountClient> account) {
  auto ctx = std::make_shared<JobContext>();
  {
    std::shared_lock lock(cfg_mu);
    ctx->cfg = cfg;
  }
  ctx->account = std::move(account);
  return ctx;
}

std::uint64_t register_task(TaskList& jobs, std::shared_mutex& cfg_mu, const Settings& cfg,
                            std::shared_ptr<AccountClient> account, std::string_view kind,
                            std::string_view title, std::string_view dest,
                            std::optional<std::uint64_t> threads, JobBody body, AfterBody after) {
  auto ctx = new_job_context(cfg_mu, cfg, std::move(account));
  const ThreadChoice choice = choose_threads(threads, ctx->cfg.threads, ctx->cfg.auto_threads);
  return start_task(jobs, std::move(ctx), kind, title, dest, choice, std::move(body), std::move(after))->id;
}

}  // namespace brimvale
