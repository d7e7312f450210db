#include "app/sweep.hpp"

#include "app/app.hpp"
#include "core/lib/leftovers.hpp"
#include "core/lib/names.hpp"
#include "platform/runtime/thread_pool.hpp"

namespace brimvale {

namespace {

std::filesystem::path job_temp_root(const Settings& cfg) { return temp_root_path(cfg.temp_dir, system_temp_dir()); }

}  // namespace

SweepCount sweep_leftovers(const Settings& cfg, const std::vector<Pair>& pairs) {
  SweepCount out;
  out.job_folders = sweep_job_temp(job_temp_root(cfg));
  for (const Pair& p : pairs) {
    out.staged_parts += sweep_staged_parts(p.local);
    if (const auto* nas = std::get_if<DestNas>(&p.dest)) out.staged_parts += sweep_staged_parts(nas->path);
  }
  return out;
}

void start_leftover_sweep(App& app) {
  std::vector<Pair> pairs = app.pairs.list();
  // Best effort: with no thread to spare, the next start sweeps.
  (void)spawn_detached([cfg = app.settings(), pairs = std::move(pairs)] { (void)sweep_leftovers(cfg, pairs); });
}

void remove_own_job_folders(const App& app) { (void)sweep_job_temp(job_temp_root(app.settings()), true); }

}  // namespace brimvale
