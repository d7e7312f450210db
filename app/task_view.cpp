#include "app/task_view.hpp"

#include "app/app.hpp"

namespace brimvale {

std::shared_ptr<Task> find_task(TaskList& jobs, std::uint64_t id) {
  std::lock_guard lock(jobs.list_mu);
  for (const auto& t : jobs.list) {
    if (t->id == id) return t;
  }
  return nullptr;
}

nlohmann::ordered_json tasks_snapshot(App& app) {
  std::vector<TaskView> rows;
  {
    std::lock_guard lock(app.jobs->list_mu);
    rows.reserve(app.jobs->list.size());
    for (auto it = app.jobs->list.rbegin(); it != app.jobs->list.rend(); ++it) rows.push_back(snapshot(**it));
  }
  // Written after the list is let go: the lock is held only for the copies.
  return json::to_json(rows);
}

}  // namespace brimvale
