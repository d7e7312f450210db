// ThreadPool: an elastic, bounded pool of threads for detached work.
//
// A job handed to `spawn` runs at once when it can: it wakes an idle thread of
// the pool, or starts a new thread when none is idle, and whichever pool
// thread comes first takes it from the queue. With `max_threads` threads alive
// it waits in the queue for the first that is free. A thread that finishes a
// job takes the next queued one without sleeping, waits when there is none,
// and ends after staying idle for `idle_keep`.
//
// The bound is generous, not one per processor: the work here blocks (HTTP,
// dialogs, processes), and a pool of one thread per processor would starve on
// a two-core machine. Because jobs queue beyond it, nothing that runs on a
// pool may wait for a job queued on the same pool unless it can do that job
// itself: the program keeps its kinds of work apart (command bodies and task
// bodies on `async`, the workers of a task on `workers`, blocking jobs on
// `blocking`, which their waiter runs itself when no thread took them yet),
// and a task waits for its permit without a thread.
//
// When the system refuses a new thread (a process limit), `spawn` fails with
// "Không tạo được luồng mới: {system text}" and `fn` is dropped unrun; the
// caller answers for the work (the dispatcher answers the call with the text).
//
// A job that throws is caught at the pool's edge (nothing crosses it); the
// text goes to stderr. Work that must report failure catches its own.
//
// Threads: every member may be called from any thread. The destructor waits
// for running jobs to end; the two process-wide pools are never destroyed.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/error.hpp"
#include "platform/mutex.hpp"

namespace brimvale {

class ThreadPool {
 public:
  struct Options {
    // How long a thread with nothing to do stays for the next job.
    std::chrono::milliseconds idle_keep{10000};
    // Thread name prefix (shown by debuggers and `top -H`), at most 15 bytes in all.
    std::string name = "pool";
    // Threads alive at most; jobs beyond them wait in the queue.
    std::size_t max_threads = 64;
  };

  ThreadPool();
  explicit ThreadPool(Options options);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Runs `fn` on a thread of the pool, or queues it, and returns at once.
  // After the pool began to shut down, `fn` runs on the calling thread
  // instead. Fails, dropping `fn` unrun, only when a thread was needed and the
  // system would not create one.
  [[nodiscard]] Result<void> spawn(std::move_only_function<void()> fn);

  // Jobs waiting for a thread, and the bound.
  std::size_t queued() const;
  std::size_t max_threads() const { return options_.max_threads; }
  // The pool whose thread is calling, or null.
  static ThreadPool* current();

  // Threads alive now, and how many of them wait for work.
  std::size_t threads() const;
  std::size_t idle() const;

  // The pool of asynchronous command bodies and task bodies.
  static ThreadPool& async();
  // The pool of a task's per-item workers (up to 32 for each of 8 tasks).
  static ThreadPool& workers();
  // The pool of blocking work (folder walks, archive writing, dialogs, hashing).
  static ThreadPool& blocking();

 private:
  void run(std::list<std::thread>::iterator self);

  Options options_;
  mutable Mutex mu_;
  std::condition_variable wake_;       // idle threads wait here
  std::condition_variable all_ended_;  // the destructor waits here
  std::deque<std::move_only_function<void()>> queue_ GUARDED_BY(mu_);
  std::list<std::thread> live_ GUARDED_BY(mu_);
  std::vector<std::thread> ended_ GUARDED_BY(mu_);  // finished threads, joined by the next spawn
  std::size_t idle_ GUARDED_BY(mu_) = 0;      // threads waiting and not yet reserved
  std::size_t notified_ GUARDED_BY(mu_) = 0;  // wake-ups handed out and not yet taken
  std::size_t starting_ GUARDED_BY(mu_) = 0;  // threads started that have not looked at the queue yet
  std::size_t started_ GUARDED_BY(mu_) = 0;
  bool stopping_ GUARDED_BY(mu_) = false;
};

// Runs `fn` detached on the process's asynchronous pool (see `spawn`).
[[nodiscard]] Result<void> spawn_detached(std::move_only_function<void()> fn);

// The text of a thread the system would not create.
std::string thread_refused_text(int err);

}  // namespace brimvale
