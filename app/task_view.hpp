// The task list that `tasks` sends the page, and the task lookup of the
// task-control commands.
//
// Main thread (inline and sync commands). Lock order: the task list, then
// each task's own lock, one task at a time (core/task/task.hpp's snapshot).
#pragma once

#include <cstdint>
#include <memory>

#include <nlohmann/json.hpp>

#include "core/task/task.hpp"

namespace brimvale {

struct App;

// Every task as a TaskView object, newest first; advances each speed sample.
nlohmann::ordered_json tasks_snapshot(App& app);

// The task with that id (first in list order), or null.
std::shared_ptr<Task> find_task(TaskList& jobs, std::uint64_t id);

}  // namespace brimvale
