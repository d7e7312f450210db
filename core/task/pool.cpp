#include "core/task/pool.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <optional>
#include <limits>

#include <fmt/format.h>

#include "core/lib/names.hpp"
#include "core/task/runner.hpp"
#include "platform/runtime/thread_pool.hpp"
#include "platform/mutex.hpp"

namespace brimvale {

namespace {

using namespace std::chrono_literals;

constexpr auto kPoolTick = 400ms;
constexpr auto kTunerSample = 4s;
constexpr std::uint64_t kMaxThreads = 32;

// What the pool loop and its worker slots share. A slot is one thread of the
// workers pool that runs items one after another: when its item ends it takes
// the next one at once if the cap, the pause flag and the queue allow, so a
// worker's end is answered without waking the pool loop; otherwise the slot
// ends and wakes the loop.
struct PoolShared {
  Mutex mu;
  std::condition_variable all_ended;
  std::deque<PoolWork> queue GUARDED_BY(mu);
  std::size_t running GUARDED_BY(mu) = 0;  // items in progress (the task's `active`)
  std::size_t slots GUARDED_BY(mu) = 0;    // slot threads alive
  bool slot_ended GUARDED_BY(mu) = false;  // a slot ended since the loop last looked
  // The token the loop's tick sleeps on; a slot's end fires it.
  std::optional<CancelToken> tick;
};

std::size_t pool_cap(const Task& task) {
  const std::uint64_t limit = task.limit.load();
  return limit == 0 ? 1 : static_cast<std::size_t>(limit);
}

// Takes the front item when a worker may start now.
std::optional<PoolWork> take_locked(PoolShared& s, const Task& task) REQUIRES(s.mu) {
  if (s.queue.empty() || task.cancel.cancelled() || task.paused.load(std::memory_order_relaxed) ||
      s.running >= pool_cap(task)) {
    return std::nullopt;
  }
  PoolWork w = std::move(s.queue.front());
  s.queue.pop_front();
  ++s.running;
  return w;
}

void run_slot(const std::shared_ptr<PoolShared>& s, const std::shared_ptr<Task>& task, PoolWork first) {
  std::optional<PoolWork> w(std::move(first));
  for (;;) {
    try {
      (*w)();
    } catch (...) {
      // An abnormal end is ignored: the item is neither counted nor recorded.
    }
    w.reset();  // the item's captures go before the next starts
    MutexLock lock(s->mu);
    --s->running;
    w = take_locked(*s, *task);
    task->active = s->running;
    if (w) continue;
    --s->slots;
    s->slot_ended = true;
    if (s->tick) s->tick->cancel();
    if (s->slots == 0) s->all_ended.notify_all();
    return;
  }
}

// The speed as whole bytes: a negative or undefined speed counts as 0, one
// beyond the 64-bit range as the largest value.
std::uint64_t whole_bytes(double bps) {
  if (std::isnan(bps) || bps <= 0) return 0;
  if (bps >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(bps);
}

}  // namespace

Result<void> run_pool(const std::shared_ptr<Task>& task, std::deque<PoolWork> work) {
  Clock& clock = *task->clock;
  auto shared = std::make_shared<PoolShared>();
  {
    MutexLock lock(shared->mu);
    shared->queue = std::move(work);
  }
  ThreadTuner tuner = new_thread_tuner(*task);
  // Ends the run once every slot is gone; items never started are dropped here.
  auto finish = [&](Result<void> r) {
    std::deque<PoolWork> left;
    {
      MutexLock lock(shared->mu);
      shared->all_ended.wait(lock.native(), [&]() REQUIRES(shared->mu) { return shared->slots == 0; });
      left.swap(shared->queue);
      task->active = 0;
    }
    return r;
  };
  for (;;) {
    if (task->cancel.cancelled()) return finish(fail_cancelled());
    bool all_done = false;
    std::optional<PoolWork> here;  // an item this thread runs itself
    {
      MutexLock lock(shared->mu);
      while (auto w = take_locked(*shared, *task)) {
        ++shared->slots;
        auto item = std::make_shared<PoolWork>(std::move(*w));
        auto started = ThreadPool::workers().spawn(
            [shared, task, item]() mutable { run_slot(shared, task, std::move(*item)); });
        if (started) continue;
        // The system gave no thread. While another slot lives it takes the
        // item later; with none, this thread works the queue itself so the
        // task goes on (more slots are tried at the next round).
        if (shared->slots > 1) {
          --shared->slots;
          --shared->running;
          shared->queue.push_front(std::move(*item));
        } else {
          here.emplace(std::move(*item));
        }
        break;
      }
      task->active = shared->running;
      all_done = shared->running == 0 && shared->queue.empty();
    }
    if (here) {
      run_slot(shared, task, std::move(*here));
      continue;
    }
    // A cancel that came after the check above may have made the last items
    // give up unfinished (a retry is not taken once the task is cancelled):
    // the run is then cancelled, never done.
    if (all_done) return finish(task->cancel.cancelled() ? fail_cancelled() : Result<void>());
    // Wait for a slot's end, the tick, or the task's cancellation.
    CancelToken tick;
    bool sleep = false;
    {
      MutexLock lock(shared->mu);
      if (!shared->slot_ended) {
        tick = task->cancel.child();
        shared->tick = tick;
        sleep = true;
      }
      shared->slot_ended = false;
    }
    if (sleep) {
      clock.sleep_for(kPoolTick, tick);
      MutexLock lock(shared->mu);
      shared->tick.reset();
      shared->slot_ended = false;
    }
    std::size_t queued = 0;
    {
      MutexLock lock(shared->mu);
      queued = shared->queue.size();
    }
    auto_tune_threads(tuner, *task, queued);
  }
}

ThreadTuner new_thread_tuner(const Task& task) {
  ThreadTuner t;
  t.sample = task.clock->now();
  t.bytes = task.done.load();
  return t;
}

bool tuner_due(const ThreadTuner& t, bool auto_threads, bool paused, Clock::TimePoint now) {
  if (!auto_threads || paused) return false;
  return now - t.sample >= kTunerSample;
}

std::optional<TunerChange> tuner_decide(ThreadTuner& t, std::uint64_t done, std::uint64_t limit,
                                        std::uint64_t retries, std::uint64_t queued,
                                        Clock::TimePoint now) {
  const double secs = std::chrono::duration<double>(now - t.sample).count();
  const double speed = static_cast<double>(done >= t.bytes ? done - t.bytes : 0) / secs;
  t.sample = now;
  t.bytes = done;
  const std::uint64_t half = std::max<std::uint64_t>(limit / 2, 2);
  std::uint64_t next = limit;
  if (retries > 0) {
    next = half;
    t.cooldown = 2;
    t.best = 0;
  } else {
    if (queued < limit) return std::nullopt;
    if (t.cooldown > 0) {
      if (--t.cooldown == 0) t.best = speed;
      return std::nullopt;
    }
    if (t.best != 0 && speed <= 1.07 * t.best) {
      if (speed >= 0.93 * t.best) {
        t.cooldown = 4;
        t.best = speed;
        return std::nullopt;
      }
      next = t.previous;
      t.cooldown = 5;
      t.best = 0;
    } else {
      if (limit >= kMaxThreads) {
        t.cooldown = 4;
        t.best = speed;
        return std::nullopt;
      }
      t.previous = limit;
      next = std::min(limit + half, kMaxThreads);
      t.best = speed;
    }
  }
  if (next == limit) return std::nullopt;
  return TunerChange{limit, next, speed};
}

void auto_tune_threads(ThreadTuner& t, Task& task, std::uint64_t queued) {
  const Clock::TimePoint now = task.clock->now();
  if (!tuner_due(t, task.auto_threads.load(std::memory_order_relaxed),
                 task.paused.load(std::memory_order_relaxed), now)) {
    return;
  }
  const std::uint64_t retries = task.retries.exchange(0);
  auto change = tuner_decide(t, task.done.load(), task.limit.load(), retries, queued, now);
  if (!change) return;
  task.limit = change->to;
  push_log(task, fmt::format("Tự động: {} → {} luồng ({}/s)", change->from, change->to,
                             human_size(whole_bytes(change->speed))));
}

void retry_item(const std::shared_ptr<Task>& task, std::string_view name, Attempt attempt) {
  ItemGuard guard = cur_add(task, name);
  auto delay = std::chrono::duration_cast<Clock::Duration>(1s);
  for (int n = 1; n <= 4; ++n) {
    if (!task_checkpoint(*task)) return;
    Result<void> r = attempt();
    if (r) return;
    const Error& e = r.error();
    if (task->cancel.cancelled()) return;
    if (e.is_fatal() || e.is_auth_lost() || n == 4) {
      push_error(*task, name, e);
      return;
    }
    task->retries.fetch_add(1);
    push_log(*task, fmt::format("Thử lại {} ({})", name, e.text()));
    task->clock->sleep_for(delay, task->cancel);
    delay *= 3;
  }
}

}  // namespace brimvale
