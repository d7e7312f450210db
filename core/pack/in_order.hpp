// InOrder: runs a fixed list of jobs on a few threads of its own and hands
// their results back one by one in list order, so the archive writers can
// compress entries on every core while one thread writes them in entry order.
//
// Each job has a cost (the bytes its result may hold). Threads take jobs in
// list order while the costs of results not yet handed back stay within the
// budget; the first job not yet handed back is always taken, however large,
// so the list never stalls. Memory is thus bounded by the budget plus one job.
//
// A job gets the stop flag and the number of the thread that runs it (below
// `threads`; `threads` itself when `next` runs it on the owner's thread), so
// it can keep per-thread state such as an encoder. It should return soon
// after the stop flag is set: `next`
// sets it once a job failed (the caller stops there), and so does the
// destructor, which then waits for the running jobs to end. Jobs not started
// by then never run.
//
// Threads: one owner thread calls `next` and destroys the object; the jobs run
// on the object's own threads (at most `threads`, none when the list is empty).
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/error.hpp"
#include "platform/mutex.hpp"

namespace brimvale {

// How many threads a task's archive is compressed on: its thread limit or the
// machine's processors, whichever is smaller, and at least one.
inline unsigned pack_thread_count(std::uint64_t task_limit) {
  const std::uint64_t cores = std::max(std::thread::hardware_concurrency(), 1u);
  return static_cast<unsigned>(std::clamp<std::uint64_t>(task_limit, 1, cores));
}

template <typename T>
class InOrder {
 public:
  struct Job {
    std::uint64_t cost = 0;
    std::function<Result<T>(const std::atomic<bool>& stop, unsigned slot)> run;
  };

  InOrder(std::vector<Job> jobs, unsigned threads, std::uint64_t budget)
      : jobs_(std::move(jobs)), results_(jobs_.size()), budget_(budget), own_slot_(std::max(threads, 1u)) {
    const std::size_t n = std::min<std::size_t>(std::max(threads, 1u), jobs_.size());
    threads_.reserve(n);
    try {
      for (std::size_t i = 0; i < n; ++i) {
        threads_.emplace_back([this, i] { work(static_cast<unsigned>(i)); });
      }
    } catch (const std::system_error&) {
      // No more threads to be had: those that started do the work, or, with
      // none, `next` runs each job itself.
    }
  }

  ~InOrder() {
    {
      MutexLock lock(mu_);
      set_stop();
    }
    take_cv_.notify_all();
    for (std::thread& t : threads_) t.join();
  }

  InOrder(const InOrder&) = delete;
  InOrder& operator=(const InOrder&) = delete;

  std::size_t size() const { return jobs_.size(); }

  // The result of the next job in list order, once it is done. Call at most
  // size() times.
  Result<T> next() {
    MutexLock lock(mu_);
    const std::size_t i = handed_++;
    if (threads_.empty()) {
      taken_ = handed_;
      lock.unlock();
      Result<T> out = jobs_[i].run(stop_flag_, own_slot_);
      if (!out) {
        lock.lock();
        set_stop();
      }
      return out;
    }
    done_cv_.wait(lock.native(), [&]() REQUIRES(mu_) { return results_[i].has_value(); });
    Result<T> out = std::move(*results_[i]);
    results_[i].reset();
    held_ -= jobs_[i].cost;
    if (!out) set_stop();
    lock.unlock();
    take_cv_.notify_all();
    return out;
  }

 private:
  void work(unsigned slot) {
    for (;;) {
      MutexLock lock(mu_);
      take_cv_.wait(lock.native(), [&]() REQUIRES(mu_) {
        return stop_ || taken_ == jobs_.size() || taken_ < handed_ || held_ == 0 ||
               held_ + jobs_[taken_].cost <= budget_;
      });
      if (stop_ || taken_ == jobs_.size()) return;
      const std::size_t i = taken_++;
      held_ += jobs_[i].cost;
      lock.unlock();
      take_cv_.notify_all();

      Result<T> r = jobs_[i].run(stop_flag_, slot);
      lock.lock();
      results_[i] = std::move(r);
      lock.unlock();
      done_cv_.notify_all();
    }
  }

  void set_stop() REQUIRES(mu_) {
    stop_ = true;
    stop_flag_.store(true, std::memory_order_relaxed);
  }

  std::vector<Job> jobs_;
  std::vector<std::optional<Result<T>>> results_ GUARDED_BY(mu_);
  const std::uint64_t budget_;
  const unsigned own_slot_;
  Mutex mu_;
  std::condition_variable take_cv_;
  std::condition_variable done_cv_;
  std::size_t taken_ GUARDED_BY(mu_) = 0;   // jobs started
  std::size_t handed_ GUARDED_BY(mu_) = 0;  // results asked for by `next`
  std::uint64_t held_ GUARDED_BY(mu_) = 0;  // costs of jobs started and not yet handed back
  bool stop_ GUARDED_BY(mu_) = false;
  // What the jobs read; mirrors stop_ without the lock.
  std::atomic<bool> stop_flag_{false};
  std::vector<std::thread> threads_;
};

}  // namespace brimvale
