// Sync runs: starting one pair's run as a task, the run's outcome recorded in
// its pair (sync.json itself is PairStore's, app/stores.hpp), the scheduler,
// and the folder of the pairs' state files.
//
// `start_sync` is the one way a run starts (the `sync_run` command and the
// scheduler). It holds the running-sync list (SyncRuns) from the "already running?" test until
// the run is registered, so of two overlapping starts of one pair only one
// succeeds. The job runs the engine under a job permit; when the engine has
// returned it records `last` and `msg` in the pair that still has the run's
// id, drops the run from `sync_runs` and has sync.json rewritten, all before
// the runner writes the task's final state.
//
// The scheduler wakes every 20 s on the App's clock. While a session is held
// it drops runs whose task has ended or left the list, then starts the pairs
// that are due, in list order. It stops when App goes away.
//
// Lock order: the running-sync list, then the pairs', the settings' and the task
// list's own locks (each taken and released in turn inside it); never the
// other way round.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/error.hpp"

namespace brimvale {

struct App;

// Starts one run of the pair; the new task's id, or nothing when the pair is
// unknown or already has a run under way.
std::optional<std::uint64_t> start_sync(const std::shared_ptr<App>& app, std::string_view pair_id);

// One pass of the scheduler (the loop calls it every 20 s).
void sync_scheduler_pass(const std::shared_ptr<App>& app);

// Starts the scheduler loop on its own thread; it holds App weakly and ends
// when App is destroyed.
void start_sync_scheduler(const std::shared_ptr<App>& app);

// "<data folder>/sync", where the pairs' state files live.
std::filesystem::path sync_state_dir(const App& app);

}  // namespace brimvale
