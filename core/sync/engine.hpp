// The sync engine's entry: one run of one pair, as a sync job calls it.
//
// The job hands the engine its own copy of the pair (taken when the run was
// started), the folder of the state files and a way to ask whether the pair
// still exists with the same local folder and destination (a run writes its
// `both` list only then). The engine returns the run's result line, or an
// error ("Đã huỷ" when the task was cancelled).
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "core/sync/pair.hpp"
#include "platform/error.hpp"

namespace brimvale {

struct JobContext;
struct Task;

struct SyncRunInput {
  std::shared_ptr<JobContext> ctx;
  std::shared_ptr<Task> task;
  Pair pair;
  std::filesystem::path state_dir;
  // True while the pair with this id still has the run's local folder and
  // destination.
  std::function<bool()> pair_unchanged;
};

using SyncEngine = std::function<Result<std::string>(const SyncRunInput& run)>;

}  // namespace brimvale
