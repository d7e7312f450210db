// The task snapshot that `tasks` sends the page, and the task lookups of the
// task-control commands.
//
// Main thread (inline and sync commands). Lock order: the task list, then a
// task's locks nested as the snapshot takes them (speed → state; started →
// ended; state → stage → log → fails → cur → result → made → shared).
#pragma once

#include <cstdint>
#include <memory>

#include <nlohmann/json.hpp>

#include "core/task/task.hpp"

namespace brimvale {

struct App;

// Every task as a TaskView object, newest first; advances each speed sample.
nlohmann::ordered_json tasks_snapshot(App& app);

// The JSON objects of made items, in the order k, id, name, dir, link.
nlohmann::ordered_json made_items_json(const std::vector<MadeItem>& items);

// The task with that id (first in list order), or null.
std::shared_ptr<Task> find_task(TaskList& jobs, std::uint64_t id);

}  // namespace brimvale
