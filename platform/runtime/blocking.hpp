// Blocking jobs: work that may block a thread for long (folder walks, archive
// writing, external processes, dialog waits, hashing), run on the blocking
// pool and awaited by the code that started it.
//
// `spawn_blocking(name, fn)` starts `fn` on ThreadPool::blocking() and gives a
// handle. `wait(token)` answers fn's value, or an error whose text names the
// job and says how it ended abnormally:
//   "blocking job 7 (read_local_dir) panicked: <what>"   fn threw
//   "blocking job 7 (read_local_dir) was cancelled"     the start token fired
//                                                       before fn ran, or the
//                                                       waiter's token fired
// A waiter whose token fires stops waiting at once; the job itself runs on and
// its result is discarded.
//
// Threads: the handle may be waited on from any one thread; the job runs on a
// pool thread. The handle and the job share their state by reference.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "platform/error.hpp"
#include "platform/runtime/cancel.hpp"
#include "platform/runtime/thread_pool.hpp"

namespace brimvale {

// The texts of a blocking job that ended abnormally.
std::string blocking_job_panicked_text(std::uint64_t id, std::string_view name, std::string_view what);
std::string blocking_job_cancelled_text(std::uint64_t id, std::string_view name);
// The id of the next blocking job (process-wide, from 1).
std::uint64_t next_blocking_job_id();

namespace blocking_detail {

template <class T>
struct State {
  std::mutex mu;
  std::condition_variable_any done_cv;
  std::optional<Result<T>> result;
  std::uint64_t id = 0;
  std::string name;

  void finish(Result<T> r) {
    std::lock_guard lock(mu);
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
    std::unique_lock lock(s_->mu);
    s_->done_cv.wait(lock, token.stop_token(), [&] { return s_->result.has_value(); });
    if (!s_->result) return fail(blocking_job_cancelled_text(s_->id, s_->name));
    return std::move(*s_->result);
  }

  bool finished() const {
    std::lock_guard lock(s_->mu);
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
  ThreadPool::blocking().spawn([s, fn = std::move(fn), start_token]() mutable {
    if (start_token.cancelled()) {
      s->finish(fail(blocking_job_cancelled_text(s->id, s->name)));
      return;
    }
    try {
      if constexpr (std::is_void_v<T>) {
        fn();
        s->finish(Result<void>());
      } else {
        s->finish(Result<T>(fn()));
      }
    } catch (const std::exception& e) {
      s->finish(fail(blocking_job_panicked_text(s->id, s->name, e.what())));
    } catch (...) {
      s->finish(fail(blocking_job_panicked_text(s->id, s->name, "unknown exception")));
    }
  });
  return BlockingJob<T>(std::move(s));
}

}  // namespace brimvale
