#include "core/task/task.hpp"

#include <time.h>

#include <algorithm>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace brimvale {

std::string_view task_state_text(TaskState s) {
  switch (s) {
    case TaskState::queued: return "queued";
    case TaskState::running: return "running";
    case TaskState::paused: return "paused";
    case TaskState::done: return "done";
    case TaskState::failed: return "failed";
    case TaskState::cancelled: return "cancelled";
  }
  return "queued";
}

bool task_state_final(TaskState s) {
  return s == TaskState::done || s == TaskState::failed || s == TaskState::cancelled;
}

TaskList::TaskList(std::size_t max_tasks, Clock& c)
    : sem(std::make_shared<FairSemaphore>(max_tasks)), limit(max_tasks), clock(&c) {}

std::shared_ptr<Task> new_task(TaskList& jobs, std::string_view kind, std::string_view title,
                               std::string_view dest, std::uint64_t threads, bool auto_threads) {
  auto t = std::make_shared<Task>();
  t->id = jobs.next_id.fetch_add(1);
  t->kind = kind;
  t->title = title;
  t->dest = dest;
  t->clock = jobs.clock;
  t->stage = "Đang xếp hàng";
  t->limit = auto_threads ? 4 : threads;
  t->speed = SpeedSample{jobs.clock->now(), 0, 0.0};
  t->auto_threads = auto_threads;
  {
    std::lock_guard lock(jobs.list_mu);
    jobs.list.push_back(t);
  }
  return t;
}

namespace {

std::string time_of_day(const Clock& clock) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(clock.wall_now());
  std::tm tm{};
  if (!localtime_r(&secs, &tm)) return "00:00:00";
  return fmt::format("{:02}:{:02}:{:02}", tm.tm_hour, tm.tm_min, tm.tm_sec);
}

}  // namespace

void push_log(Task& task, std::string_view text) {
  std::string line = time_of_day(*task.clock);
  line += ' ';
  line += text;
  std::lock_guard lock(task.log_mu);
  task.log.push_back(std::move(line));
  while (task.log.size() > kTaskLogLines) task.log.pop_front();
}

void push_error(Task& task, std::string_view name, const Error& error) {
  task.err.fetch_add(1);
  std::string line = fmt::format("{}: {}", name, error.message());
  push_log(task, line);
  std::lock_guard lock(task.fails_mu);
  if (task.fails.size() < kTaskFailLines) task.fails.push_back(std::move(line));
}

void add_made(Task& task, std::string_view k, std::string_view id, std::string_view name, bool dir) {
  if (id.empty()) return;
  std::lock_guard lock(task.made_mu);
  if (task.made.size() >= kTaskMadeItems) return;
  for (const MadeItem& m : task.made) {
    if (m.id == id) return;
  }
  task.made.push_back(MadeItem{std::string(k), std::string(id), std::string(name), std::string(), dir});
}

ItemGuard::ItemGuard(std::shared_ptr<Task> task, std::string name)
    : task_(std::move(task)), name_(std::move(name)) {}

ItemGuard& ItemGuard::operator=(ItemGuard&& o) noexcept {
  if (this != &o) {
    cur_remove();
    task_ = std::move(o.task_);
    name_ = std::move(o.name_);
  }
  return *this;
}

void ItemGuard::cur_remove() {
  if (!task_) return;
  {
    std::lock_guard lock(task_->cur_mu);
    auto it = std::find(task_->cur.begin(), task_->cur.end(), name_);
    if (it != task_->cur.end()) task_->cur.erase(it);
  }
  task_.reset();
  name_.clear();
}

ItemGuard cur_add(const std::shared_ptr<Task>& task, std::string_view name) {
  {
    std::lock_guard lock(task->cur_mu);
    task->cur.emplace_back(name);
  }
  return ItemGuard(task, std::string(name));
}

void set_stage(Task& task, std::string_view text) { set_stage_owned(task, std::string(text)); }

void set_stage_owned(Task& task, std::string text) {
  push_log(task, text);
  std::lock_guard lock(task.stage_mu);
  task.stage = std::move(text);
}

std::string made_item_serialize(const std::vector<MadeItem>& items) {
  nlohmann::ordered_json arr = nlohmann::ordered_json::array();
  for (const MadeItem& m : items) {
    nlohmann::ordered_json o;
    o["k"] = m.k;
    o["id"] = m.id;
    o["name"] = m.name;
    o["dir"] = m.dir;
    o["link"] = m.link;
    arr.push_back(std::move(o));
  }
  return arr.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

TaskState task_state(const Task& task) {
  std::lock_guard lock(task.state_mu);
  return task.state;
}

void set_task_state(Task& task, TaskState s) {
  std::lock_guard lock(task.state_mu);
  task.state = s;
}

std::string task_stage(const Task& task) {
  std::lock_guard lock(task.stage_mu);
  return task.stage;
}

std::string task_result(const Task& task) {
  std::lock_guard lock(task.result_mu);
  return task.result;
}

std::vector<std::string> task_log(const Task& task) {
  std::lock_guard lock(task.log_mu);
  return {task.log.begin(), task.log.end()};
}

std::vector<std::string> task_fails(const Task& task) {
  std::lock_guard lock(task.fails_mu);
  return task.fails;
}

std::vector<std::string> task_cur(const Task& task) {
  std::lock_guard lock(task.cur_mu);
  return task.cur;
}

std::vector<MadeItem> task_made_items(const Task& task) {
  std::lock_guard lock(task.made_mu);
  return task.made;
}

}  // namespace brimvale
