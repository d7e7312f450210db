// JobContext: what a job reads besides its request, and registering a task.
//
// A JobContext holds a copy of the settings taken when the task was created
// (a task that waits for a permit later still runs with them) and the
// process's Google services (core/google/client.hpp), from which the job makes
// the clients of its accounts: the one HTTP client, the token broker, the base
// addresses. It is never changed after creation; the runner, the job and its
// workers share it by reference.
//
// Threads: any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "core/lib/settings.hpp"
#include "core/task/runner.hpp"
#include "core/task/task.hpp"

namespace brimvale {

struct GoogleServices;  // core/google/client.hpp

struct JobContext {
  Settings cfg;
  // Null where a job makes no Google request (tests of the NAS branches).
  std::shared_ptr<const GoogleServices> google;
};

// Where tasks are registered: the registry, the settings a new task runs with
// (a copy, taken when the home is made) and the Google services its job uses.
// App hands out its own (App::task_home, made afresh for each registration);
// tests build one over their own parts.
struct TaskHome {
  TaskList& jobs;
  Settings cfg;
  std::shared_ptr<const GoogleServices> google;
};

// The shared steps of every command that starts long work: the job's context
// (the home's settings and services), the thread choice, a queued task in the
// registry with its place in the permit queue, its runner started detached.
// Returns the task's id.
std::uint64_t register_task(const TaskHome& home, TaskRequest req);

}  // namespace brimvale
