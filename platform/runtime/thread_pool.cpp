#include "platform/runtime/thread_pool.hpp"

#include <pthread.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include "platform/mutex.hpp"

namespace brimvale {

namespace {

thread_local ThreadPool* t_current_pool = nullptr;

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
  std::vector<std::thread> ended;
  {
    MutexLock lock(mu_);
    stopping_ = true;
    wake_.notify_all();
    all_ended_.wait(lock.native(), [&]() REQUIRES(mu_) { return live_.empty(); });
    ended.swap(ended_);
  }
  for (auto& t : ended) t.join();
}

std::string thread_refused_text(int err) {
  return fmt::format("Không tạo được luồng mới: {}", os_error_text(err));
}

Result<void> ThreadPool::spawn(std::move_only_function<void()> fn) {
  std::vector<std::thread> reap;
  MutexLock lock(mu_);
  if (stopping_) {
    // Shutting down: the caller's thread does the work rather than lose it.
    lock.unlock();
    run_guarded(fn);
    return {};
  }
  queue_.push_back(std::move(fn));
  // Every queued job needs a thread on its way to the queue (woken, or just
  // started) that takes at least one job; a thread already running a job may
  // block in it, so it does not count.
  if (notified_ + starting_ >= queue_.size()) return {};
  if (idle_ > 0) {
    // Reserve one idle thread for this job; it wakes and takes from the queue.
    --idle_;
    ++notified_;
    lock.unlock();
    wake_.notify_one();
    return {};
  }
  // At the bound the job waits for the first thread that is free.
  if (live_.size() >= options_.max_threads) return {};
  reap.swap(ended_);
  live_.emplace_front();
  auto self = live_.begin();
  const std::size_t n = ++started_;
  try {
    *self = std::thread([this, self, n] {
      std::string name = options_.name + "-" + std::to_string(n);
      if (name.size() > 15) name.resize(15);
      pthread_setname_np(pthread_self(), name.c_str());
      run(self);
    });
  } catch (const std::system_error& e) {
    // No thread will take the job: hand it back as refused (destroyed outside the lock).
    live_.erase(self);
    std::move_only_function<void()> refused = std::move(queue_.back());
    queue_.pop_back();
    ended_.swap(reap);
    lock.unlock();
    const int err = e.code().value() != 0 ? e.code().value() : EAGAIN;
    return fail(thread_refused_text(err));
  }
  ++starting_;
  lock.unlock();
  for (auto& t : reap) t.join();
  return {};
}

std::size_t ThreadPool::queued() const {
  MutexLock lock(mu_);
  return queue_.size();
}

ThreadPool* ThreadPool::current() { return t_current_pool; }

void ThreadPool::run(std::list<std::thread>::iterator self) {
  t_current_pool = this;
  MutexLock lock(mu_);
  --starting_;
  for (;;) {
    while (!queue_.empty()) {
      std::move_only_function<void()> job = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      run_guarded(job);
      job = nullptr;  // captures are destroyed outside the lock
      lock.lock();
    }
    if (stopping_) break;
    ++idle_;
    wake_.wait_for(lock.native(), options_.idle_keep, [&]() REQUIRES(mu_) { return notified_ > 0 || stopping_; });
    if (notified_ > 0) {
      --notified_;  // the spawner already took us off the idle count
      continue;
    }
    --idle_;  // idle too long, or stopping
    if (!queue_.empty()) continue;
    break;
  }
  // Hand the thread object to the reaper: the next spawn (or the destructor) joins it.
  ended_.push_back(std::move(*self));
  live_.erase(self);
  if (live_.empty()) all_ended_.notify_all();
}

std::size_t ThreadPool::threads() const {
  MutexLock lock(mu_);
  return live_.size();
}

std::size_t ThreadPool::idle() const {
  MutexLock lock(mu_);
  return idle_;
}

ThreadPool& ThreadPool::async() {
  // Leaked on purpose: detached work may still run while statics are destroyed.
  static ThreadPool* pool = new ThreadPool(Options{std::chrono::milliseconds(10000), "async", 64});
  return *pool;
}

ThreadPool& ThreadPool::workers() {
  static ThreadPool* pool = new ThreadPool(Options{std::chrono::milliseconds(10000), "worker", 256});
  return *pool;
}

ThreadPool& ThreadPool::blocking() {
  static ThreadPool* pool = new ThreadPool(Options{std::chrono::milliseconds(10000), "blocking", 64});
  return *pool;
}

Result<void> spawn_detached(std::move_only_function<void()> fn) {
  return ThreadPool::async().spawn(std::move(fn));
}

}  // namespace brimvale
