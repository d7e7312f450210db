#include "app/sync.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "app/app.hpp"
#include "core/lib/dest.hpp"
#include "core/sync/engine.hpp"
#include "core/sync/pair_rules.hpp"
#include "core/task/job_context.hpp"
#include "platform/os/files.hpp"

namespace brimvale {

namespace {

constexpr auto kSchedulerPeriod = std::chrono::seconds(20);

std::int64_t unix_seconds(const Clock& clock) {
  return std::chrono::duration_cast<std::chrono::seconds>(clock.wall_now().time_since_epoch()).count();
}

bool same_dest(const Dest& a, const Dest& b) { return dest_to_json(a) == dest_to_json(b); }

// Steps after the engine returned: the outcome into the pair that still has
// the id, the run out of `sync_runs`, sync.json rewritten. No two locks at once.
void record_run(App& app, const std::string& pair_id, const Result<std::string>& outcome, const Task& task) {
  const std::int64_t now = unix_seconds(*app.clock);
  std::string msg;
  if (outcome) {
    msg = *outcome;
    if (std::uint64_t errors = task.err.load(); errors > 0) msg += fmt::format(" · {} lỗi", errors);
  } else {
    msg = fmt::format("Lỗi: {}", outcome.error().text());
  }
  (void)app.pairs.record_outcome(pair_id, now, std::move(msg));
  app.sync_runs.finish(pair_id);
  (void)app.pairs.save();
}

}  // namespace

// The scheduler's thread. Destroyed with App: it asks the loop to stop and
// waits for it, unless App's last reference was dropped by the loop itself.
class SyncScheduler {
 public:
  SyncScheduler(std::weak_ptr<App> app, Clock& clock) {
    thread_ = std::thread([app = std::move(app), &clock, stop = stop_] {
      while (!stop.cancelled() && clock.sleep_for(kSchedulerPeriod, stop)) {
        auto held = app.lock();
        if (!held) return;
        sync_scheduler_pass(held);
      }
    });
  }
  ~SyncScheduler() {
    stop_.cancel();
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();
    } else if (thread_.joinable()) {
      thread_.join();
    }
  }
  SyncScheduler(const SyncScheduler&) = delete;
  SyncScheduler& operator=(const SyncScheduler&) = delete;

 private:
  CancelToken stop_;
  std::thread thread_;
};

std::filesystem::path sync_state_dir(const App& app) { return app.data_dir / "sync"; }

namespace {

// The run's task, registered (the running-sync list's lock is held); nothing
// when the pair is unknown.
std::optional<std::uint64_t> register_run(const std::shared_ptr<App>& app, std::string_view pair_id) {
  const std::optional<Pair> copy = app->pairs.find(pair_id);
  if (!copy) return std::nullopt;

  const std::string title = fmt::format("{} ({})", copy->name, mode_label(copy->mode));
  const std::string dest = dest_label(copy->dest);
  std::weak_ptr<App> weak = app;
  SyncEngine engine = app->sync_engine;
  std::filesystem::path state_dir = sync_state_dir(*app);
  JobBody body = [weak, engine = std::move(engine), pair = *copy, state_dir = std::move(state_dir)](
                     const std::shared_ptr<JobContext>& ctx,
                     const std::shared_ptr<Task>& task) -> Result<std::string> {
    SyncRunInput run{ctx, task, pair, state_dir, [weak, id = pair.id, local = pair.local, dest = pair.dest] {
                       auto held = weak.lock();
                       if (!held) return false;
                       const std::optional<Pair> now = held->pairs.find(id);
                       return now && now->local == local && same_dest(now->dest, dest);
                     }};
    Result<std::string> outcome = engine ? engine(run) : Result<std::string>(fail("Chưa có bộ máy đồng bộ"));
    if (auto held = weak.lock()) record_run(*held, pair.id, outcome, *task);
    return outcome;
  };
  return register_task(app->task_home(),
                       {.kind = "sync", .title = title, .dest = dest, .body = std::move(body)});
}

}  // namespace

std::optional<std::uint64_t> start_sync(const std::shared_ptr<App>& app, std::string_view pair_id) {
  return app->sync_runs.start(pair_id, [&] { return register_run(app, pair_id); });
}

void sync_scheduler_pass(const std::shared_ptr<App>& app) {
  if (!app->account->signed_in()) return;
  app->sync_runs.drop_if([&](std::uint64_t id) {
    auto task = app->tasks->find(id);
    return !task || task_state_final(task_state(*task));
  });
  const std::int64_t now = unix_seconds(*app->clock);
  std::vector<std::string> due;
  for (const Pair& p : app->pairs.list()) {
    if (pair_due(p, now)) due.push_back(p.id);
  }
  for (const std::string& id : due) (void)start_sync(app, id);
}

void start_sync_scheduler(const std::shared_ptr<App>& app) {
  app->scheduler = std::make_shared<SyncScheduler>(app, *app->clock);
}

}  // namespace brimvale
