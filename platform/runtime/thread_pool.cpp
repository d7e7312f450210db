#include "platform/runtime/thread_pool.hpp"

#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <thread>
#include <utility>

namespace brimvale {

struct ThreadPool::Worker {
  std::condition_variable wake;
  std::move_only_function<void()> job;
  bool has_job = false;
  std::thread thread;
  std::list<std::unique_ptr<Worker>>::iterator self;
};

namespace {

void run_guarded(std::move_only_function<void()>& job) {
  try {
    job();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "brimvale: detached work ended with an exception: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "brimvale: detached work ended with an unknown exception\n");
  }
}

}  // namespace

ThreadPool::ThreadPool() : ThreadPool(Options{}) {}

ThreadPool::ThreadPool(Options options) : options_(std::move(options)) {}

ThreadPool::~ThreadPool() {
  std::vector<std::unique_ptr<Worker>> ended;
  {
    std::unique_lock lock(mu_);
    stopping_ = true;
    for (Worker* w : idle_) w->wake.notify_one();
    all_ended_.wait(lock, [&] { return live_.empty(); });
    ended.swap(ended_);
  }
  for (auto& w : ended) {
    if (w->thread.joinable()) w->thread.join();
  }
}

void ThreadPool::spawn(std::move_only_function<void()> fn) {
  std::vector<std::unique_ptr<Worker>> reap;
  {
    std::unique_lock lock(mu_);
    if (stopping_) {
      // Shutting down: the caller's thread does the work rather than lose it.
      lock.unlock();
      run_guarded(fn);
      return;
    }
    reap.swap(ended_);
    if (!idle_.empty()) {
      Worker* w = idle_.back();
      idle_.pop_back();
      w->job = std::move(fn);
      w->has_job = true;
      w->wake.notify_one();
    } else {
      auto owned = std::make_unique<Worker>();
      Worker* w = owned.get();
      w->job = std::move(fn);
      w->has_job = true;
      live_.push_front(std::move(owned));
      w->self = live_.begin();
      std::size_t n = ++started_;
      w->thread = std::thread([this, w, n] {
        std::string name = options_.name + "-" + std::to_string(n);
        if (name.size() > 15) name.resize(15);
        pthread_setname_np(pthread_self(), name.c_str());
        run(w);
      });
    }
  }
  for (auto& w : reap) {
    if (w->thread.joinable()) w->thread.join();
  }
}

void ThreadPool::run(Worker* w) {
  std::unique_lock lock(mu_);
  for (;;) {
    if (w->has_job) {
      std::move_only_function<void()> job = std::move(w->job);
      w->has_job = false;
      lock.unlock();
      run_guarded(job);
      job = nullptr;  // captures are destroyed outside the lock
      lock.lock();
      continue;
    }
    if (stopping_) break;
    idle_.push_back(w);
    w->wake.wait_for(lock, options_.idle_keep, [&] { return w->has_job || stopping_; });
    if (w->has_job) continue;  // spawn took it off the idle list
    idle_.erase(std::find(idle_.begin(), idle_.end(), w));
    break;  // idle too long, or stopping
  }
  // Hand the record to the reaper: the next spawn (or the destructor) joins it.
  ended_.push_back(std::move(*w->self));
  live_.erase(w->self);
  if (live_.empty()) all_ended_.notify_all();
}

std::size_t ThreadPool::threads() const {
  std::lock_guard lock(mu_);
  return live_.size();
}

std::size_t ThreadPool::idle() const {
  std::lock_guard lock(mu_);
  return idle_.size();
}

ThreadPool& ThreadPool::async() {
  // Leaked on purpose: detached work may still run while statics are destroyed.
  static ThreadPool* pool = new ThreadPool(Options{std::chrono::milliseconds(10000), "async"});
  return *pool;
}

ThreadPool& ThreadPool::blocking() {
  static ThreadPool* pool = new ThreadPool(Options{std::chrono::milliseconds(10000), "blocking"});
  return *pool;
}

void spawn_detached(std::move_only_function<void()> fn) { ThreadPool::async().spawn(std::move(fn)); }

}  // namespace brimvale
