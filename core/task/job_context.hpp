// JobContext: what a job reads besides its request, and registering a task.
//
// A JobContext holds a copy of the settings taken when the task was created
// (a task that waits for a permit later still runs with them) and the shared
// account-service client, through which the job's Google requests get their
// access tokens. It is never changed after creation; the runner, the job and
// its workers share it by reference.
//
// Threads: any thread. `new_job_context` and `register_task` take the read
// lock of the settings they are given, only for the copy.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>

#include "core/lib/settings.hpp"
#include "core/task/runner.hpp"
#include "core/task/task.hpp"

namespace brimvale {

class AccountClient;  // core/km/account_client.hpp

struct JobContext {
  Settings cfg;
  std::shared_ptr<AccountClient> account;
};

// A context with a copy of `cfg` taken under the read lock of `cfg_mu`.
std::shared_ptr<JobContext> new_job_context(std::shared_mutex& cfg_mu, const Settings& cfg,
                                            std::shared_ptr<AccountClient> account);

// Where tasks are registered: the registry, the settings every new task
// copies (read under `cfg_mu`) and the account client its job uses. App hands
// out its own (App::task_home); tests build one over their own parts.
struct TaskHome {
  TaskList& jobs;
  std::shared_mutex& cfg_mu;
  const Settings& cfg;
  std::shared_ptr<AccountClient> account;
};

// The shared steps of every command that starts long work: the settings copy
// and the thread choice (one read lock), a queued task in the registry with
// its place in the permit queue, its runner started detached. Returns the
// task's id.
std::uint64_t register_task(const TaskHome& home, TaskRequest req);

}  // namespace brimvale
