#include "app/sync_runs.hpp"

namespace brimvale {

std::optional<std::uint64_t> SyncRuns::start(std::string_view pair,
                                             const std::function<std::optional<std::uint64_t>()>& register_run) {
  MutexLock lock(mu_);
  for (const Run& run : runs_) {
    if (run.pair == pair) return std::nullopt;
  }
  std::optional<std::uint64_t> task = register_run();
  if (task) runs_.push_back(Run{std::string(pair), *task});
  return task;
}

void SyncRuns::finish(std::string_view pair) {
  MutexLock lock(mu_);
  std::erase_if(runs_, [&](const Run& run) { return run.pair == pair; });
}

void SyncRuns::drop_if(const std::function<bool(std::uint64_t task)>& ended) {
  MutexLock lock(mu_);
  std::erase_if(runs_, [&](const Run& run) { return ended(run.task); });
}

std::vector<SyncRuns::Run> SyncRuns::list() const {
  MutexLock lock(mu_);
  return runs_;
}

}  // namespace brimvale
