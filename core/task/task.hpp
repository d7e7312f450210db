// Task, TaskList and the small operations everyone writes into a task with.
//
// A task is one long operation (an upload, a download, a sync run). `TaskList`
// is the registry held by App (`App::tasks`): the job permits, the tasks in
// creation order (every one since start, but for the ended ones `clear_final`
// dropped) and the next id. A `Task` is shared by reference between
// the registry, its runner, its job, every worker and every ItemGuard, and
// lives as long as its last holder.
//
// A Task has three groups of fields:
//   - fixed at creation (id, texts, token, clock): read without a lock;
//   - counters and the two flags: atomics, written by the job and its workers
//     as they go;
//   - the changing state (state, stage, log, lists, result, times, speed
//     sample): behind the one mutex `mu`, held only for a copy, an append or a
//     replacement. Read it through `snapshot` or the short accessors below;
//     write it through the functions here and in core/task/runner.hpp.
//
// Threads: every function here may be called from any thread at any time;
// none holds `mu` while it waits for anything or takes another lock. Lock
// order where another component holds two: the task list's own lock (taken
// only inside TaskList) before a task's `mu`.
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
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"
#include "platform/json/record.hpp"
#include "platform/runtime/cancel.hpp"
#include "platform/runtime/clock.hpp"
#include "platform/runtime/fair_semaphore.hpp"
#include "platform/mutex.hpp"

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

// The one written form of made items everywhere: {"k","id","name","dir","link"}.
inline auto json_record(json::Tag<MadeItem>) {
  return json::record<MadeItem>("MadeItem", json::required("k", &MadeItem::k),
                                json::required("id", &MadeItem::id),
                                json::required("name", &MadeItem::name),
                                json::required("dir", &MadeItem::dir),
                                json::required("link", &MadeItem::link));
}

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
  Task(std::uint64_t id, std::string kind, std::string title, std::string dest, Clock& clock);
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;

  // ---- Fixed at creation; read without a lock.
  const std::uint64_t id;
  const std::string kind;   // "down", "sync", or the upload kind the page sent
  const std::string title;
  const std::string dest;   // destination label, or a download's output folder
  Clock* const clock;
  CancelToken cancel;       // fires once, never resets (thread-safe itself)

  // ---- Counters and flags: atomics, sequentially consistent.
  std::atomic<std::uint64_t> total{0};    // bytes of the whole work
  std::atomic<std::uint64_t> done{0};     // bytes transferred so far
  std::atomic<std::uint64_t> files{0};    // items of the work
  std::atomic<std::uint64_t> ok{0};       // items finished successfully
  std::atomic<std::uint64_t> err{0};      // items failed (push_error)
  std::atomic<std::uint64_t> skip{0};     // items skipped
  std::atomic<std::uint64_t> limit{0};    // most workers the pool runs at once
  std::atomic<std::uint64_t> active{0};   // workers running now (the pool writes it)
  std::atomic<std::uint64_t> retries{0};  // retries since the tuner's last sample
  // Automatic thread count on (`auto` itself is a C++ keyword).
  std::atomic<bool> auto_threads{false};
  // Pause requested; the checkpoint and the worker pool read it without a
  // lock. Written only under `mu`, together with `state` (set_task_paused).
  std::atomic<bool> paused{false};

  // ---- The changing state: everything below is guarded by `mu`.
  mutable Mutex mu;
  TaskState state GUARDED_BY(mu) = TaskState::queued;
  std::string stage GUARDED_BY(mu);                        // the line shown under the title
  std::deque<std::string> log GUARDED_BY(mu);              // newest kTaskLogLines lines, oldest first
  std::vector<std::string> fails GUARDED_BY(mu);           // first kTaskFailLines error lines
  std::vector<std::string> cur GUARDED_BY(mu);             // items in progress, in start order
  std::string result GUARDED_BY(mu);                       // final summary or error text
  std::vector<MadeItem> made GUARDED_BY(mu);               // at most kTaskMadeItems
  std::uint64_t made_unkept GUARDED_BY(mu) = 0;            // made items past kTaskMadeItems, not recorded
  std::string shared GUARDED_BY(mu);                       // link role given by the share step
  std::optional<Clock::TimePoint> started GUARDED_BY(mu);  // when the job got its permit
  std::optional<Clock::TimePoint> ended GUARDED_BY(mu);    // when the job body returned
  SpeedSample speed GUARDED_BY(mu);                        // advanced only by snapshot
};

// One moment of a task as the page's task list shows it (its `TaskView`):
// the whole row is copied under one hold of the task's `mu`.
struct TaskView {
  std::uint64_t id = 0;
  std::string kind, title, dest;
  std::string st;  // task_state_text
  std::string stage;
  std::uint64_t total = 0, done = 0, files = 0, ok = 0, err = 0, skip = 0, limit = 0, active = 0;
  bool auto_threads = false;
  double bps = 0.0;         // smoothed bytes per second; 0 unless running
  std::uint64_t secs = 0;   // whole seconds from started to ended (or now)
  std::vector<std::string> log;    // newest first
  std::vector<std::string> fails;  // oldest first
  std::vector<std::string> cur;
  std::string result;
  std::vector<MadeItem> made;
  std::uint64_t made_n = 0;  // all made items, not only those sent
  std::string shared;
};

inline auto json_record(json::Tag<TaskView>) {
  using V = TaskView;
  return json::record<V>(
      "TaskView", json::required("id", &V::id), json::required("kind", &V::kind),
      json::required("title", &V::title), json::required("dest", &V::dest),
      json::required("st", &V::st), json::required("stage", &V::stage),
      json::required("total", &V::total), json::required("done", &V::done),
      json::required("files", &V::files), json::required("ok", &V::ok),
      json::required("err", &V::err), json::required("skip", &V::skip),
      json::required("limit", &V::limit), json::required("active", &V::active),
      json::required("auto", &V::auto_threads), json::required("bps", &V::bps),
      json::required("secs", &V::secs), json::required("log", &V::log),
      json::required("fails", &V::fails), json::required("cur", &V::cur),
      json::required("result", &V::result), json::required("made", &V::made),
      json::required("made_n", &V::made_n), json::required("shared", &V::shared));
}

// How much of each list a snapshot copies (the page's task list polls every
// 800 ms, so its rows stay small whatever the task holds).
struct SnapshotLimits {
  std::size_t log = 60;    // newest lines
  std::size_t fails = 100; // first lines
  std::size_t cur = 12;
  std::size_t made = 20;
};

// The task's row, under one hold of `mu`. Also advances the speed sample: when
// 0.8 s or more passed since it was taken, the rate since then is blended in
// (0.6 old, 0.4 new; the first rate is taken as is). The sample moves in every
// state; `bps` is reported only while running.
TaskView snapshot(Task& task, const SnapshotLimits& limits = {});

// The task registry. One per process, held by App; shared by reference.
//
// It owns the list of tasks (creation order) and the lock over it; nobody
// else takes that lock. Every operation below may be called from any thread
// (commands on the main thread and the command pool, runners on the workers
// pool, quit and logout) and holds the lock only for its own walk over the
// list, taking each task's `mu` briefly inside it (list lock first); none
// waits for anything while holding it.
struct TaskList {
  // `max_tasks` job permits; tasks read time through `clock`.
  explicit TaskList(std::size_t max_tasks, Clock& clock = Clock::system());

  // Appends a task (new_task does, once it has its id).
  void add(std::shared_ptr<Task> task);
  // The task with id `id`, or null.
  std::shared_ptr<Task> find(std::uint64_t id) const;
  // True while some task is not final (queued, running or paused).
  bool any_active() const;
  // Fires the cancellation token of every task in the list (quit, sign-out,
  // update hand-over) without waiting; a final task's token is fired too (it
  // stops nothing there). States are left for the runners to write.
  void cancel_all();
  // Drops every final task; the others stay, in their order.
  void clear_final();
  // The tasks as they stand, in creation order (the records themselves,
  // shared; read each through its own accessors).
  std::vector<std::shared_ptr<Task>> tasks() const;
  // Every task's row (`snapshot`), newest first: the page's task list.
  std::vector<TaskView> views() const;

  // The job permits: a job body runs only while its runner holds one.
  std::shared_ptr<FairSemaphore> sem;
  std::atomic<std::uint64_t> next_id{1};    // never reset
  // Held by start_task (core/task/runner.hpp) while a task takes its id and
  // its place in the permit queue, so ids and start order agree.
  Mutex register_mu;
  // The number of permits the semaphore is meant to have (set_job_permits,
  // core/task/runner.hpp, exchanges it).
  std::atomic<std::size_t> limit;
  Clock* clock;

 private:
  mutable Mutex list_mu_ ACQUIRED_BEFORE(Task::mu);
  std::vector<std::shared_ptr<Task>> list_ GUARDED_BY(list_mu_);  // creation order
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
std::shared_ptr<Task> new_task(TaskList& tasks, std::string_view kind, std::string_view title,
                               std::string_view dest, std::uint64_t threads, bool auto_threads);

// Appends "HH:MM:SS text" (local time) to the log, keeping the newest 300 lines.
void push_log(Task& task, std::string_view text);
// err += 1; "name: message" (outermost message only) to the log, and to
// `fails` while it holds fewer than 500 lines.
void push_error(Task& task, std::string_view name, const Error& error);
// Records a made item (link empty) unless `id` is empty or already recorded;
// past 1000 items it is only counted (made_unkept).
void add_made(Task& task, std::string_view k, std::string_view id, std::string_view name, bool dir);
// Marks `name` in progress until the returned guard is dropped.
ItemGuard cur_add(const std::shared_ptr<Task>& task, std::string_view name);
// Logs the text, then makes it the stage.
void set_stage(Task& task, std::string_view text);
void set_stage_owned(Task& task, std::string text);
// Makes the text the stage without a log line (for a stage that changes
// often, such as the folder a listing walks).
void set_stage_quiet(Task& task, std::string text);


// Pause on or off: the flag, and the state mirrored for the page (running to
// paused and back; a queued task keeps its state, and its runner starts it
// paused). One hold of `mu`, so the runner never sees the one without the other.
void set_task_paused(Task& task, bool on);
// Fires the task's token and clears a pause, so a paused job reaches its next
// checkpoint and stops. The state is left to the runner.
void cancel_task(Task& task);

// Short-lock reads and writes of single fields.
TaskState task_state(const Task& task);
void set_task_state(Task& task, TaskState s);
std::string task_stage(const Task& task);
std::string task_result(const Task& task);
std::vector<std::string> task_log(const Task& task);
std::vector<std::string> task_fails(const Task& task);
std::vector<std::string> task_cur(const Task& task);
std::vector<MadeItem> task_made_items(const Task& task);
// Whether the task recorded a made item; how many it made past the record.
bool task_has_made(const Task& task);
std::uint64_t task_made_unkept(const Task& task);
// The web link of the made item at `index` (task_made_items' order); an index
// past the record is ignored.
void set_made_link(Task& task, std::size_t index, std::string link);
// The link role the share step gave the made items.
void set_task_shared(Task& task, std::string role);

}  // namespace brimvale
