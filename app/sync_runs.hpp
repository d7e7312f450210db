// The sync runs in progress: which pair runs as which task.
//
// Owns the list and the lock over it; nobody else takes that lock. `start`
// holds it from the "already running?" test until the run is registered, so
// of two overlapping starts of one pair only one registers a task.
//
// Threads: any (the sync commands, the scheduler's thread, a run's job when it
// ends). Lock order: this lock before the pairs', the settings' and the task
// list's own locks, which the function `start` runs may take; never the other
// way round.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/mutex.hpp"

namespace brimvale {

class SyncRuns {
 public:
  struct Run {
    std::string pair;        // the pair's id
    std::uint64_t task = 0;  // the run's task id
  };

  SyncRuns() = default;
  SyncRuns(const SyncRuns&) = delete;
  SyncRuns& operator=(const SyncRuns&) = delete;

  // Unless `pair` has a run already: calls `register_run` under the lock and
  // keeps the task id it gives. The id, or nothing (a run under way, or
  // `register_run` gave none).
  std::optional<std::uint64_t> start(std::string_view pair,
                                     const std::function<std::optional<std::uint64_t>()>& register_run)
      EXCLUDES(mu_);
  // The pair's run is over.
  void finish(std::string_view pair) EXCLUDES(mu_);
  // Forgets every run whose task `ended` says is over (or gone).
  void drop_if(const std::function<bool(std::uint64_t task)>& ended) EXCLUDES(mu_);
  // A copy of the runs, oldest first.
  std::vector<Run> list() const EXCLUDES(mu_);

 private:
  mutable Mutex mu_;
  std::vector<Run> runs_ GUARDED_BY(mu_);
};

}  // namespace brimvale
