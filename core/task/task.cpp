/*
 * Implements the task registry and the shared task record that runners, jobs and workers write
 * into. Registry walks hold the list lock and take each task's `mu` briefly inside it, the
 * documented order. The log, the error lines and the made items are appended under `mu` with fixed
 * caps, and log stamps are formatted before the lock is taken. `snapshot` copies a whole row under
 * one hold of `mu` and advances the smoothed speed sample as it goes, so that sample moves only
 * when someone reads the task.
 */
#include "core/task/task.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "core/lib/names.hpp"
#include "platform/json/write.hpp"
#include "platform/mutex.hpp"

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
  // Reached only for a value outside the enum, such as a cast number; it reads as "queued".
  return "queued";
}

bool task_state_final(TaskState s) {
  return s == TaskState::done || s == TaskState::failed || s == TaskState::cancelled;
}

// The semaphore and `limit` start from the same count, so set_job_permits works out its
// differences from the permits that really exist.
TaskList::TaskList(std::size_t max_tasks, Clock& c)
    : sem(std::make_shared<FairSemaphore>(max_tasks)), limit(max_tasks), clock(&c) {}

// The speed sample starts at creation with 0 bytes and 0 bps, so the first rate advance_speed
// measures is taken as is.
Task::Task(std::uint64_t id_, std::string kind_, std::string title_, std::string dest_, Clock& clock_)
    : id(id_),
      kind(std::move(kind_)),
      title(std::move(title_)),
      dest(std::move(dest_)),
      clock(&clock_),
      stage("Đang xếp hàng"),
      speed{clock_.now(), 0, 0.0} {}

std::shared_ptr<Task> new_task(TaskList& tasks, std::string_view kind, std::string_view title,
                               std::string_view dest, std::uint64_t threads, bool auto_threads) {
  // fetch_add gives every task a distinct id. The order of ids matches the order of registration
  // only because start_task holds `register_mu` around this call.
  auto t = std::make_shared<Task>(tasks.next_id.fetch_add(1), std::string(kind), std::string(title),
                                  std::string(dest), *tasks.clock);
  t->limit = auto_threads ? 4 : threads;
  t->auto_threads = auto_threads;
  tasks.add(t);
  return t;
}

void TaskList::add(std::shared_ptr<Task> task) {
  MutexLock lock(list_mu_);
  list_.push_back(std::move(task));
}

std::shared_ptr<Task> TaskList::find(std::uint64_t id) const {
  MutexLock lock(list_mu_);
  for (const auto& t : list_) {
    if (t->id == id) return t;
  }
  return nullptr;
}

bool TaskList::any_active() const {
  MutexLock lock(list_mu_);
  for (const auto& t : list_) {
    // task_state takes the task's `mu` while `list_mu_` is held, the list lock first as the order
    // requires.
    if (!task_state_final(task_state(*t))) return true;
  }
  return false;
}

void TaskList::cancel_all() {
  MutexLock lock(list_mu_);
  // Only the token is fired. State and the pause flag are left as they are, unlike cancel_task.
  for (const auto& t : list_) t->cancel.cancel();
}

void TaskList::clear_final() {
  MutexLock lock(list_mu_);
  // Erased tasks still live on while a runner or guard holds them; the remaining ones keep their
  // order.
  std::erase_if(list_, [](const std::shared_ptr<Task>& t) { return task_state_final(task_state(*t)); });
}

std::vector<std::shared_ptr<Task>> TaskList::tasks() const {
  MutexLock lock(list_mu_);
  return list_;
}

std::vector<TaskView> TaskList::views() const {
  std::vector<TaskView> rows;
  MutexLock lock(list_mu_);
  rows.reserve(list_.size());
  // The reverse walk puts the newest task first. Each snapshot also advances that task's speed
  // sample.
  for (auto it = list_.rbegin(); it != list_.rend(); ++it) rows.push_back(snapshot(**it));
  return rows;
}

namespace {

std::string time_of_day(const Clock& clock) { return local_time_text(clock.wall_now(), "%H:%M:%S"); }

}  // namespace

namespace {

// Appends a stamped line.
void push_log_locked(Task& task, std::string line) REQUIRES(task.mu) {
  // One line over the cap drops the oldest. For example, the 301st line removes the first, so the
  // log keeps 300.
  task.log.push_back(std::move(line));
  while (task.log.size() > kTaskLogLines) task.log.pop_front();
}

std::string stamped(const Task& task, std::string_view text) {
  std::string line = time_of_day(*task.clock);
  line += ' ';
  line += text;
  return line;
}

}  // namespace

void push_log(Task& task, std::string_view text) {
  std::string line = stamped(task, text);
  MutexLock lock(task.mu);
  push_log_locked(task, std::move(line));
}

// `err` counts every error, even once `fails` is full. `fails` keeps the first 500 lines without a
// stamp, while the log gets the stamped copy.
void push_error(Task& task, std::string_view name, const Error& error) {
  task.err.fetch_add(1);
  std::string line = fmt::format("{}: {}", name, error.text());
  std::string log_line = stamped(task, line);
  MutexLock lock(task.mu);
  push_log_locked(task, std::move(log_line));
  if (task.fails.size() < kTaskFailLines) task.fails.push_back(std::move(line));
}

void add_made(Task& task, std::string_view k, std::string_view id, std::string_view name, bool dir) {
  if (id.empty()) return;
  MutexLock lock(task.mu);
  // Duplicates are checked only against kept items. Past the cap, the same id is counted in
  // `made_unkept` each time it is added.
  for (const MadeItem& m : task.made) {
    if (m.id == id) return;
  }
  if (task.made.size() >= kTaskMadeItems) {
    ++task.made_unkept;
    return;
  }
  task.made.push_back(MadeItem{std::string(k), std::string(id), std::string(name), std::string(), dir});
}

ItemGuard::ItemGuard(std::shared_ptr<Task> task, std::string name)
    : task_(std::move(task)), name_(std::move(name)) {}

// This guard's own mark is removed before it takes over `o`'s. `o` is left with a null task, so
// its destructor removes nothing.
ItemGuard& ItemGuard::operator=(ItemGuard&& o) noexcept {
  if (this != &o) {
    cur_remove();
    task_ = std::move(o.task_);
    name_ = std::move(o.name_);
  }
  return *this;
}

void ItemGuard::cur_remove() {
  // A guard that was moved from, or default-built, has no task and removes nothing.
  if (!task_) return;
  {
    MutexLock lock(task_->mu);
    // Only the first equal entry is erased, so two items with the same name each remove one mark.
    auto it = std::find(task_->cur.begin(), task_->cur.end(), name_);
    if (it != task_->cur.end()) task_->cur.erase(it);
  }
  // Clearing the task makes a second call a no-op.
  task_.reset();
  name_.clear();
}

ItemGuard cur_add(const std::shared_ptr<Task>& task, std::string_view name) {
  {
    MutexLock lock(task->mu);
    task->cur.emplace_back(name);
  }
  return ItemGuard(task, std::string(name));
}

void set_stage(Task& task, std::string_view text) { set_stage_owned(task, std::string(text)); }

void set_stage_owned(Task& task, std::string text) {
  // The log line is built from `text` before `text` is moved into `stage`.
  std::string line = stamped(task, text);
  MutexLock lock(task.mu);
  push_log_locked(task, std::move(line));
  task.stage = std::move(text);
}

void set_stage_quiet(Task& task, std::string text) {
  MutexLock lock(task.mu);
  task.stage = std::move(text);
}

namespace {

template <class T>
std::vector<T> first_n(const std::vector<T>& v, std::size_t n) {
  // `n` is clamped to the size, so a limit larger than the list copies it whole.
  return std::vector<T>(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(std::min(n, v.size())));
}

// Blends the rate since the last sample in, when 0.8 s or more have passed.
void advance_speed(SpeedSample& s, std::uint64_t done, Clock& clock) {
  using namespace std::chrono;
  const auto now = clock.now();
  // A clock that did not move forward gives 0 elapsed, so no sample is taken.
  const double elapsed = now > s.at ? duration<double>(now - s.at).count() : 0.0;
  if (elapsed < 0.8) return;
  // A `done` below the sample's bytes counts as no progress, not as a wrapped difference.
  const std::uint64_t delta = done > s.bytes ? done - s.bytes : 0;
  const double rate = static_cast<double>(delta) / elapsed;
  // Example: from 0 bps, 10 MB in 2 s gives 5 MB/s. Then 2 MB in the next 1 s gives 0.6·5 + 0.4·2
  // = 3.8 MB/s.
  s.bps = s.bps == 0.0 ? rate : 0.6 * s.bps + 0.4 * rate;
  s.bytes = done;
  s.at = clock.now();
}

}  // namespace

TaskView snapshot(Task& t, const SnapshotLimits& limits) {
  using namespace std::chrono;
  TaskView v;
  // The fixed fields are read before the lock is taken.
  v.id = t.id;
  v.kind = t.kind;
  v.title = t.title;
  v.dest = t.dest;
  MutexLock lock(t.mu);
  // `done` is read once: the sample and the row show the same value.
  v.done = t.done.load();
  advance_speed(t.speed, v.done, *t.clock);
  v.bps = t.state == TaskState::running ? t.speed.bps : 0.0;
  if (t.started) {
    const auto end = t.ended ? *t.ended : t.clock->now();
    // The count stays 0 until the task has started. Whole seconds are truncated, so 2.9 s shows as
    // 2.
    if (end > *t.started) v.secs = static_cast<std::uint64_t>(duration_cast<seconds>(end - *t.started).count());
  }
  v.st = task_state_text(t.state);
  v.stage = t.stage;
  v.total = t.total.load();
  v.files = t.files.load();
  v.ok = t.ok.load();
  v.err = t.err.load();
  v.skip = t.skip.load();
  v.limit = t.limit.load();
  v.active = t.active.load();
  v.auto_threads = t.auto_threads.load();
  for (auto it = t.log.rbegin(); it != t.log.rend() && v.log.size() < limits.log; ++it) v.log.push_back(*it);
  v.fails = first_n(t.fails, limits.fails);
  v.cur = first_n(t.cur, limits.cur);
  v.result = t.result;
  v.made = first_n(t.made, limits.made);
  // Counts only the kept items; `made_unkept` is not included.
  v.made_n = t.made.size();
  v.shared = t.shared;
  return v;
}

void set_task_paused(Task& task, bool on) {
  MutexLock lock(task.mu);
  task.paused.store(on);
  // Queued and final states are not changed, so a queued task is set to paused later by its
  // runner.
  if (on && task.state == TaskState::running) task.state = TaskState::paused;
  if (!on && task.state == TaskState::paused) task.state = TaskState::running;
}

void cancel_task(Task& task) {
  task.cancel.cancel();
  MutexLock lock(task.mu);
  // Clearing the pause lets a paused checkpoint loop see the fired token on its next pass.
  task.paused.store(false);
}

TaskState task_state(const Task& task) {
  MutexLock lock(task.mu);
  return task.state;
}

void set_task_state(Task& task, TaskState s) {
  MutexLock lock(task.mu);
  task.state = s;
}

std::string task_stage(const Task& task) {
  MutexLock lock(task.mu);
  return task.stage;
}

std::string task_result(const Task& task) {
  MutexLock lock(task.mu);
  return task.result;
}

std::vector<std::string> task_log(const Task& task) {
  MutexLock lock(task.mu);
  return {task.log.begin(), task.log.end()};
}

std::vector<std::string> task_fails(const Task& task) {
  MutexLock lock(task.mu);
  return task.fails;
}

std::vector<std::string> task_cur(const Task& task) {
  MutexLock lock(task.mu);
  return task.cur;
}

std::vector<MadeItem> task_made_items(const Task& task) {
  MutexLock lock(task.mu);
  return task.made;
}

bool task_has_made(const Task& task) {
  MutexLock lock(task.mu);
  return !task.made.empty();
}

std::uint64_t task_made_unkept(const Task& task) {
  MutexLock lock(task.mu);
  return task.made_unkept;
}

void set_made_link(Task& task, std::size_t index, std::string link) {
  MutexLock lock(task.mu);
  // An index past the kept items is ignored.
  if (index < task.made.size()) task.made[index].link = std::move(link);
}

void set_task_shared(Task& task, std::string role) {
  MutexLock lock(task.mu);
  task.shared = std::move(role);
}

}  // namespace brimvale
