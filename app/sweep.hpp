// Clearing what killed processes left behind: at start-up, the job
// temporary folders of gone processes under the jobs' temporary root and the
// staged parts of gone processes in every synchronised tree (core/lib/
// leftovers.hpp says how a leftover is recognised); on quit, this process's
// own job folders (its jobs are cancelled and may not get to remove them).
//
// The start-up sweep runs on a thread of its own so that a slow NAS never
// holds up the window; it works on copies and touches no App state.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "core/lib/settings.hpp"
#include "core/sync/pair.hpp"

namespace brimvale {

struct App;

struct SweepCount {
  std::uint64_t job_folders = 0;
  std::uint64_t staged_parts = 0;
};

// The sweep itself, on the calling thread: the temporary root of `cfg`, and
// the local folder and NAS folder of every pair.
SweepCount sweep_leftovers(const Settings& cfg, const std::vector<Pair>& pairs);

// sweep_leftovers with App's settings and pairs, started in the background.
void start_leftover_sweep(App& app);

// This process's job folders under the temporary root, removed after the
// window has gone (a folder of 50,000 files takes a second or more). The
// removal runs on a thread of its own; the caller waits for it at most
// `bound` and gets true when it ended in time. What is left after that goes
// at a later start, once this process is gone.
bool remove_own_job_folders(const App& app, std::chrono::milliseconds bound);

// How long the end of the program waits for that removal.
inline constexpr std::chrono::milliseconds kQuitCleanUpBound{5000};

}  // namespace brimvale
