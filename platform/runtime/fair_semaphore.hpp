// FairSemaphore: a counting semaphore that serves requests in arrival order.
//
// A request may ask for several permits; while it waits at the front, every
// later request waits behind it, even one that would fit. A waiting acquire
// returns false as soon as its token fires, and leaving the queue lets the
// requests behind it through when they now fit. Permits can be added at any
// time (`add`), and withdrawn for good (`withdraw`): a withdrawal takes its
// place in the queue like any request, needs no thread while it waits, and
// throws the permits away once granted, so the number in existence falls.
//
// A request may also wait without a thread (`acquire_async`): it queues like
// any other and its callback runs once it is settled, so a thousand queued
// tasks hold no thread between them.
//
// When a grant and a cancellation race, either outcome may win; a true return
// always means the permits are held.
//
// Threads: every member may be called from any thread. The semaphore is shared
// by reference (std::shared_ptr) between its owner and everyone who waits.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <stop_token>
#include <vector>

#include "platform/runtime/cancel.hpp"
#include "platform/mutex.hpp"

namespace brimvale {

class FairSemaphore {
 public:
  explicit FairSemaphore(std::size_t permits);
  ~FairSemaphore();
  FairSemaphore(const FairSemaphore&) = delete;
  FairSemaphore& operator=(const FairSemaphore&) = delete;

  // Waits for `n` permits, in arrival order. False when `token` fired first;
  // nothing is held then. A request for 0 permits is granted at once.
  bool acquire(std::size_t n, const CancelToken& token);
  // Queues a request for `n` permits and returns at once. `done` runs exactly
  // once: with true when the permits are held (the caller gives them back),
  // with false when `token` fired first. It runs on the thread that settled
  // the request (a release, a cancellation, or this call when that is at once),
  // with no lock of the semaphore held; keep it short.
  void acquire_async(std::size_t n, const CancelToken& token, std::move_only_function<void(bool)> done);
  // Gives `n` held permits back.
  void release(std::size_t n);
  // Puts `n` new permits into existence.
  void add(std::size_t n) { release(n); }
  // Queues a request for `n` permits whose grant discards them. Returns at once.
  void withdraw(std::size_t n);

  // Free permits now, and requests waiting (withdrawals included).
  std::size_t available() const;
  std::size_t waiting() const;

 private:
  struct Waiter {
    std::size_t n = 0;
    bool granted = false;
    bool discard = false;  // a withdrawal: owned by the queue, deleted on grant
    std::condition_variable_any wake;
    // An asynchronous request: heap-owned by the semaphore while queued, then
    // by whoever settles it, who calls `done` and deletes it outside the lock.
    std::move_only_function<void(bool)> done;
    bool queued = false;
    bool settled = false;
    bool stop_seen = false;  // the token fired before the request was queued
    // Last, so that it is destroyed first: its destructor waits for a
    // callback running on another thread, which may still read the fields above.
    std::unique_ptr<std::stop_callback<std::function<void()>>> on_stop;
  };
  // Grants from the front of the queue while the front request fits; the
  // asynchronous requests granted are added to `settled`.
  void grant_locked(std::vector<Waiter*>& settled) REQUIRES(mu_);
  // Runs the callbacks of settled asynchronous requests and frees them. No lock held.
  static void finish(std::vector<Waiter*>& settled, bool granted);
  void on_async_stop(Waiter* w);

  mutable Mutex mu_;
  std::size_t available_ GUARDED_BY(mu_);
  std::deque<Waiter*> queue_ GUARDED_BY(mu_);
};

// One held permit set that gives itself back when dropped, unless forgotten.
class SemaphorePermit {
 public:
  SemaphorePermit() = default;
  SemaphorePermit(std::shared_ptr<FairSemaphore> sem, std::size_t n) : sem_(std::move(sem)), n_(n) {}
  SemaphorePermit(SemaphorePermit&& o) noexcept : sem_(std::move(o.sem_)), n_(o.n_) { o.n_ = 0; }
  SemaphorePermit& operator=(SemaphorePermit&& o) noexcept;
  ~SemaphorePermit() { reset(); }

  explicit operator bool() const { return sem_ != nullptr; }
  // Gives the permits back now.
  void reset();
  // Drops the permits without giving them back.
  void forget() { sem_.reset(); n_ = 0; }

 private:
  std::shared_ptr<FairSemaphore> sem_;
  std::size_t n_ = 0;
};

// Asks for `n` permits of `sem` without a waiting thread: `done` gets the
// permit, or an empty one when `token` fired first (see
// FairSemaphore::acquire_async).
void acquire_permit_async(const std::shared_ptr<FairSemaphore>& sem, std::size_t n,
                          const CancelToken& token, std::move_only_function<void(SemaphorePermit)> done);

}  // namespace brimvale
