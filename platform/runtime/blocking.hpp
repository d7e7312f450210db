// Blocking jobs: work that may block a thread for long (folder walks, archive
// writing, external processes, dialog waits, hashing), run on the blocking
// pool and awaited by the code that started it.
//
// `spawn_blocking(name, fn)` starts `fn` on ThreadPool::blocking() and gives a
// handle; `run_blocking(name, fn)` starts it and waits for it in one call. `wait(token)` answers fn's value, or an error whose text names the
// job and says how it ended abnormally:
//   "blocking job 7 (read_local_dir) panicked: <what>"   fn threw
//   "blocking job 7 (read_local_dir) was cancelled"     the start token fired
//                                                       before fn ran, or the
//                                                       waiter's token fired
// A waiter whose token fires stops waiting at once; the job itself runs on and
// its result is discarded.
//
// The blocking pool is bounded, so a job may wait in its queue. A waiter that
// is itself a thread of the blocking pool, and finds its job not yet taken,
// runs it on its own thread, so a blocking job that waits for another never
// deadlocks the pool. When the system refused a thread for the job, its waiter
// runs it, whatever thread that is.
//
// Threads: the handle may be waited on from any one thread; the job runs on a
// pool thread. The handle and the job share their state by reference.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "platform/error.hpp"
#include "platform/runtime/cancel.hpp"
#include "platform/runtime/thread_pool.hpp"
#include "platform/mutex.hpp"

namespace brimvale {

// The texts of a blocking job that ended abnormally.
std::string blocking_job_panicked_text(std::uint64_t id, std::string_view name, std::string_view what);
std::string blocking_job_cancelled_text(std::uint64_t id, std::string_view name);
// The id of the next blocking job (process-wide, from 1).
std::uint64_t next_blocking_job_id();

namespace blocking_detail {

template <class T>
struct State {
  Mutex mu;
  std::condition_variable_any done_cv;
  std::optional<Result<T>> result GUARDED_BY(mu);
  std::uint64_t id = 0;
  std::string name;
  // Set by whoever runs the job: a pool thread or the waiter.
  std::atomic<bool> claimed{false};
  std::move_only_function<void()> run;  // runs the job once claimed; set before it is shared
  bool refused = false;                 // no pool thread will come: the waiter runs it

  void finish(Result<T> r) {
    MutexLock lock(mu);
    result.emplace(std::move(r));
    done_cv.notify_all();
  }
};

}  // namespace blocking_detail

template <class T>
class BlockingJob {
 public:
  BlockingJob() = default;
  explicit BlockingJob(std::shared_ptr<blocking_detail::State<T>> s) : s_(std::move(s)) {}

  // The job's value, or the text of its abnormal end. Call once.
  Result<T> wait(const CancelToken& token) {
    const bool helps = s_->refused || ThreadPool::current() == &ThreadPool::blocking();
    if (helps && !s_->claimed.exchange(true)) s_->run();  // no pool thread took it yet
    MutexLock lock(s_->mu);
    s_->done_cv.wait(lock.native(), token.stop_token(), [&]() REQUIRES(s_->mu) { return s_->result.has_value(); });
    if (!s_->result) return fail(blocking_job_cancelled_text(s_->id, s_->name));
    return std::move(*s_->result);
  }

  bool finished() const {
    MutexLock lock(s_->mu);
    return s_->result.has_value();
  }
  std::uint64_t id() const { return s_->id; }

 private:
  std::shared_ptr<blocking_detail::State<T>> s_;
};

// Starts `fn` (returning T, or void) on the blocking pool. When `start_token`
// has fired by the time a thread takes the job, fn does not run.
template <class F>
auto spawn_blocking(std::string name, F fn, CancelToken start_token = CancelToken())
    -> BlockingJob<std::invoke_result_t<F&>> {
  using T = std::invoke_result_t<F&>;
  auto s = std::make_shared<blocking_detail::State<T>>();
  s->id = next_blocking_job_id();
  s->name = std::move(name);
  // The state owns the job; `run` captures the state only by a plain pointer
  // (the state outlives every call of it).
  s->run = [st = s.get(), fn = std::move(fn), start_token]() mutable {
    if (start_token.cancelled()) {
      st->finish(fail(blocking_job_cancelled_text(st->id, st->name)));
      return;
    }
    try {
      if constexpr (std::is_void_v<T>) {
        fn();
        st->finish(Result<void>());
      } else {
        st->finish(Result<T>(fn()));
      }
    } catch (const std::exception& e) {
      st->finish(fail(blocking_job_panicked_text(st->id, st->name, e.what())));
    } catch (...) {
      st->finish(fail(blocking_job_panicked_text(st->id, st->name, "unknown exception")));
    }
  };
  auto spawned = ThreadPool::blocking().spawn([s] {
    if (!s->claimed.exchange(true)) s->run();
  });
  if (!spawned) s->refused = true;
  return BlockingJob<T>(std::move(s));
}

// Runs `fn`, which returns a Result, on the blocking pool and waits for its
// very end: no token cuts the wait short, so fn may work on the caller's
// objects by reference (fn's own token stops the work instead). Answers fn's
// Result, or the job's abnormal end as above, as one Result.
template <class F>
auto run_blocking(std::string name, F fn) -> std::invoke_result_t<F&> {
  auto r = spawn_blocking(std::move(name), std::move(fn)).wait(CancelToken());
  if (!r) return fail(std::move(r.error()));
  return std::move(*r);
}

}  // namespace brimvale
