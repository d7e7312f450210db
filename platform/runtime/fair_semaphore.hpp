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
// When a grant and a cancellation race, either outcome may win; a true return
// always means the permits are held.
//
// Threads: every member may be called from any thread. The semaphore is shared
// by reference (std::shared_ptr) between its owner and everyone who waits.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>

#include "platform/runtime/cancel.hpp"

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
  // Takes `n` permits only when no one waits and they are free now.
  bool try_acquire(std::size_t n);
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
  };
  // Grants from the front of the queue while the front request fits.
  void grant_locked();

  mutable std::mutex mu_;
  std::size_t available_;
  std::deque<Waiter*> queue_;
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

// Waits for `n` permits of `sem`; an empty permit when `token` fired first.
SemaphorePermit acquire_permit(const std::shared_ptr<FairSemaphore>& sem, std::size_t n,
                               const CancelToken& token);

}  // namespace brimvale
