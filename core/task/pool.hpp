// The worker pool, the automatic thread count and the per-item retry.
//
// run_pool runs a job's items in parallel: at most the task's `limit` workers
// at once (1 when it is 0), none started while the task is paused, `active`
// kept up to date. It wakes as soon as a worker ends, and at least every
// 400 ms (through the task's clock) so a raised limit or a resume takes effect
// within that time. When the task is cancelled it waits for the running
// workers to end (each stops at its next token-taking wait) and returns
// "Đã huỷ"; queued items are not started.
//
// Each worker should run its item under retry_item:
//   - at most 4 attempts, each after a task_checkpoint;
//   - waits of 1, 3 and 9 s between them (the task's clock; a cancellation
//     ends the wait and the next checkpoint ends the item);
//   - a failed attempt adds 1 to `retries` and logs "Thử lại {name} ({message})";
//   - a Fatal or AuthLost error (anywhere in its causes) or the 4th failure is
//     recorded with push_error; after cancellation nothing is recorded.
//
// The attempt's contract (job authors, read this):
//   - On success it records its own result: `ok`, `done`, `skip`, add_made.
//   - It returns an error without recording it; retry_item records the final one.
//   - An attempt that was stopped (the task's token fired, its waits answered
//     "cancelled") records nothing: no `ok`, no push_error, and it takes back
//     any `done` bytes it added. Return any error; it is dropped.
//   - Every blocking wait in it takes the task's token (`task->cancel`).
//
// Threads: run_pool runs on the job's thread; each worker on a thread of the
// workers pool. The tuner is used only by its pool, between waits.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/task/task.hpp"
#include "platform/error.hpp"
#include "platform/runtime/clock.hpp"

namespace brimvale {

// One unit of a pool: the worker for one item, bound to its own copy of it.
using PoolWork = std::move_only_function<void()>;

// Runs the work items in order under the task's limit. Ok, or "Đã huỷ".
Result<void> run_pool(const std::shared_ptr<Task>& task, std::deque<PoolWork> work);

// The same over a list of items: `start(item)` runs on the worker's thread
// with the worker's own copy of the item; the callable is shared by all.
template <class Item, class Start>
Result<void> run_pool(const std::shared_ptr<Task>& task, std::vector<Item> items, Start start) {
  auto shared_start = std::make_shared<Start>(std::move(start));
  std::deque<PoolWork> work;
  for (Item& item : items) {
    work.emplace_back([shared_start, item = std::move(item)]() mutable { (*shared_start)(std::move(item)); });
  }
  return run_pool(task, std::move(work));
}

// The automatic thread count's memory for one pool run.
struct ThreadTuner {
  Clock::TimePoint sample;      // when the last speed sample was taken
  std::uint64_t bytes = 0;      // the task's `done` then
  double best = 0.0;            // reference speed, bytes/s; 0 = none
  std::uint64_t previous = 4;   // limit before the last increase
  std::uint32_t cooldown = 0;   // samples to let pass before deciding
};

ThreadTuner new_thread_tuner(const Task& task);

// A change of the thread limit decided by the tuner.
struct TunerChange {
  std::uint64_t from = 0;
  std::uint64_t to = 0;
  double speed = 0.0;  // bytes per second over the sample
};

// Pure: whether a sample is due (auto on, not paused, 4 s since the last).
bool tuner_due(const ThreadTuner& t, bool auto_threads, bool paused, Clock::TimePoint now);
// Pure: takes the sample and decides, given the task's `done` and `limit`,
// the retries since the last sample and the items still queued. Call only
// when tuner_due holds.
std::optional<TunerChange> tuner_decide(ThreadTuner& t, std::uint64_t done, std::uint64_t limit,
                                        std::uint64_t retries, std::uint64_t queued,
                                        Clock::TimePoint now);
// The pool's step: when due, exchanges `retries` for 0, decides, stores the
// new limit and logs "Tự động: {from} → {to} luồng ({speed}/s)".
void auto_tune_threads(ThreadTuner& t, Task& task, std::uint64_t queued);

// One attempt at an item (see the contract above).
using Attempt = std::move_only_function<Result<void>()>;

// Runs `attempt` for the item `name` with up to three retries; the name is in
// the task's `cur` for the whole time, waits included.
void retry_item(const std::shared_ptr<Task>& task, std::string_view name, Attempt attempt);

}  // namespace brimvale
