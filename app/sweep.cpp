#include "app/sweep.hpp"

#include <condition_variable>
#include <memory>
#include <system_error>
#include <thread>

#include "app/app.hpp"
#include "core/lib/leftovers.hpp"
#include "core/lib/names.hpp"
#include "platform/runtime/thread_pool.hpp"
#include "platform/mutex.hpp"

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

bool remove_own_job_folders(const App& app, std::chrono::milliseconds bound) {
  struct Done {
    Mutex mu;
    std::condition_variable cv;
    bool done GUARDED_BY(mu) = false;
  };
  auto state = std::make_shared<Done>();
  try {
    std::thread([root = job_temp_root(app.settings()), state] {
      (void)sweep_job_temp(root, true);
      MutexLock lock(state->mu);
      state->done = true;
      state->cv.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    return false;  // no thread to spare: the next start sweeps
  }
  MutexLock lock(state->mu);
  return state->cv.wait_for(lock.native(), bound, [&]() REQUIRES(state->mu) { return state->done; });
}

}  // namespace brimvale
