// ThreadPool: an elastic pool of threads for detached work.
//
// A job handed to `spawn` runs at once: it wakes an idle thread of the pool,
// or starts a new thread when none is idle, and whichever pool thread comes
// first takes it from the queue. A thread that finishes a job takes the next
// queued one without sleeping, waits when there is none, and ends after
// staying idle for `idle_keep`. The pool has no fixed
// size on purpose: jobs, their workers and asynchronous command bodies block
// on each other (a job waits for its workers, a command for a dialog), and a
// pool of one thread per processor would starve on a two-core machine.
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
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace brimvale {

class ThreadPool {
 public:
  struct Options {
    // How long a thread with nothing to do stays for the next job.
    std::chrono::milliseconds idle_keep{10000};
    // Thread name prefix (shown by debuggers and `top -H`), at most 15 bytes in all.
    std::string name = "pool";
  };

  ThreadPool();
  explicit ThreadPool(Options options);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Runs `fn` on a thread of the pool and returns at once. After the pool
  // began to shut down, `fn` runs on the calling thread instead (never lost).
  void spawn(std::move_only_function<void()> fn);

  // Threads alive now, and how many of them wait for work.
  std::size_t threads() const;
  std::size_t idle() const;

  // The pool of asynchronous command bodies, jobs and their workers.
  static ThreadPool& async();
  // The pool of blocking work (folder walks, archive writing, dialogs, hashing).
  static ThreadPool& blocking();

 private:
  void run(std::list<std::thread>::iterator self);

  Options options_;
  mutable std::mutex mu_;
  std::condition_variable wake_;       // idle threads wait here
  std::condition_variable all_ended_;  // the destructor waits here
  std::deque<std::move_only_function<void()>> queue_;
  std::list<std::thread> live_;
  std::vector<std::thread> ended_;     // finished threads, joined by the next spawn
  std::size_t idle_ = 0;               // threads waiting and not yet reserved
  std::size_t notified_ = 0;           // wake-ups handed out and not yet taken
  std::size_t starting_ = 0;           // threads started that have not looked at the queue yet
  std::size_t started_ = 0;
  bool stopping_ = false;
};

// Runs `fn` detached on the process's asynchronous pool.
void spawn_detached(std::move_only_function<void()> fn);

}  // namespace brimvale
