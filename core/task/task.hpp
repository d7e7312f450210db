// Task, TaskList and the small operations everyone writes into a task with.
//
// A task is one long operation (an upload, a download, a sync run). `TaskList`
// is the registry held by App: the job permits, every task created since start
// (in creation order) and the next id. A `Task` is shared by reference between
// the registry, its runner, its job, every worker and every ItemGuard, and
// lives as long as its last holder.
//
// Threads: every function here may be called from any thread at any time.
// Each text or list field of a Task has its own mutex, held only for a copy,
// an append or a replacement; no function here holds two at once. Counters
// and flags are atomics. Lock order where another component holds two: the
// task list (`TaskList::list_mu`) before any lock of a task.
//
// Time: a task reads time through the Clock of its registry (`Task::clock`):
// monotonic time for `started`, `ended` and speed samples, wall time (shown
// in the local time zone) for log stamps.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"
#include "platform/runtime/cancel.hpp"
#include "platform/runtime/clock.hpp"
#include "platform/runtime/fair_semaphore.hpp"

namespace brimvale {

enum class TaskState : std::uint8_t {
  queued = 0,
  running = 1,
  paused = 2,
  done = 3,
  failed = 4,
  cancelled = 5,
};

// "queued", "running", "paused", "done", "failed", "cancelled".
std::string_view task_state_text(TaskState s);
// Done, failed or cancelled: nothing changes the task's state any more.
bool task_state_final(TaskState s);

// An item a task created at its destination.
struct MadeItem {
  std::string k;     // Google account key it was created under
  std::string id;    // its id at the destination
  std::string name;
  std::string link;  // web link; empty until the share step fills it
  bool dir = false;  // a folder
};

// The sample the task snapshot smooths its speed from.
struct SpeedSample {
  Clock::TimePoint at;
  std::uint64_t bytes = 0;
  double bps = 0.0;
};

// The most lines each list keeps.
inline constexpr std::size_t kTaskLogLines = 300;
inline constexpr std::size_t kTaskFailLines = 500;
inline constexpr std::size_t kTaskMadeItems = 1000;

struct Task {
  // Fixed at creation.
  std::string kind;   // "down", "sync", or the upload kind the page sent
  std::string title;
  std::string dest;   // destination label, or a download's output folder
  CancelToken cancel; // fires once, never resets
  std::uint64_t id = 0;
  Clock* clock = &Clock::system();

  mutable std::mutex stage_mu;
  std::string stage;

  // Counters: atomic, sequentially consistent.
  std::atomic<std::uint64_t> total{0};    // bytes of the whole work
  std::atomic<std::uint64_t> done{0};     // bytes transferred so far
  std::atomic<std::uint64_t> files{0};    // items of the work
  std::atomic<std::uint64_t> ok{0};       // items finished successfully
  std::atomic<std::uint64_t> err{0};      // items failed (push_error)
  std::atomic<std::uint64_t> skip{0};     // items skipped
  std::atomic<std::uint64_t> limit{0};    // most workers the pool runs at once
  std::atomic<std::uint64_t> active{0};   // workers running now (the pool writes it)
  std::atomic<std::uint64_t> retries{0};  // retries since the tuner's last sample

  mutable std::mutex log_mu;
  std::deque<std::string> log;            // newest kTaskLogLines lines, oldest first
  mutable std::mutex fails_mu;
  std::vector<std::string> fails;         // first kTaskFailLines error lines
  mutable std::mutex cur_mu;
  std::vector<std::string> cur;           // items in progress, in start order
  mutable std::mutex result_mu;
  std::string result;                     // final summary or error text
  mutable std::mutex made_mu;
  std::vector<MadeItem> made;             // at most kTaskMadeItems
  mutable std::mutex shared_mu;
  std::string shared;                     // link role given by the share step
  mutable std::mutex started_mu;
  std::optional<Clock::TimePoint> started;  // when the job got its permit
  mutable std::mutex ended_mu;
  std::optional<Clock::TimePoint> ended;    // when the job body returned
  mutable std::mutex speed_mu;
  SpeedSample speed;
  mutable std::mutex state_mu;
  TaskState state = TaskState::queued;

  // Automatic thread count on (`auto` itself is a C++ keyword).
  std::atomic<bool> auto_threads{false};
  // Pause requested; the checkpoint and the worker pool obey it.
  std::atomic<bool> paused{false};
};

// The task registry. One per process, held by App; shared by reference.
struct TaskList {
  // `max_tasks` job permits; tasks read time through `clock`.
  explicit TaskList(std::size_t max_tasks, Clock& clock = Clock::system());

  // The job permits: a job body runs only while its runner holds one.
  std::shared_ptr<FairSemaphore> sem;
  mutable std::mutex list_mu;
  std::vector<std::shared_ptr<Task>> list;  // creation order
  std::atomic<std::uint64_t> next_id{1};    // never reset
  // The number of permits the semaphore is meant to have (cfg_set exchanges it).
  std::atomic<std::size_t> limit;
  Clock* clock;
};

// The mark of one item in progress: dropping it removes the name from the
// task's `cur` (the first equal entry). Move-only.
class ItemGuard {
 public:
  ItemGuard() = default;
  ItemGuard(std::shared_ptr<Task> task, std::string name);
  ItemGuard(ItemGuard&& o) noexcept = default;
  ItemGuard& operator=(ItemGuard&& o) noexcept;
  ~ItemGuard() { cur_remove(); }

  const std::string& name() const { return name_; }

 private:
  void cur_remove();
  std::shared_ptr<Task> task_;
  std::string name_;
};

// Creates a queued task with the next id and appends it to the registry.
// `limit` is 4 when `auto_threads` is set, else `threads` (unclamped).
std::shared_ptr<Task> new_task(TaskList& jobs, std::string_view kind, std::string_view title,
                               std::string_view dest, std::uint64_t threads, bool auto_threads);

// Appends "HH:MM:SS text" (local time) to the log, keeping the newest 300 lines.
void push_log(Task& task, std::string_view text);
// err += 1; "name: message" (outermost message only) to the log, and to
// `fails` while it holds fewer than 500 lines.
void push_error(Task& task, std::string_view name, const Error& error);
// Records a made item (link empty) unless `id` is empty, already recorded, or
// 1000 items are held.
void add_made(Task& task, std::string_view k, std::string_view id, std::string_view name, bool dir);
// Marks `name` in progress until the returned guard is dropped.
ItemGuard cur_add(const std::shared_ptr<Task>& task, std::string_view name);
// Logs the text, then makes it the stage.
void set_stage(Task& task, std::string_view text);
void set_stage_owned(Task& task, std::string text);

// The JSON array of made items: [{"k":…,"id":…,"name":…,"dir":false,"link":…}].
std::string made_item_serialize(const std::vector<MadeItem>& items);

// Short-lock reads and writes of single fields.
TaskState task_state(const Task& task);
void set_task_state(Task& task, TaskState s);
std::string task_stage(const Task& task);
std::string task_result(const Task& task);
std::vector<std::string> task_log(const Task& task);
std::vector<std::string> task_fails(const Task& task);
std::vector<std::string> task_cur(const Task& task);
std::vector<MadeItem> task_made_items(const Task& task);

}  // namespace brimvale
