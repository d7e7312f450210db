#include "platform/runtime/fair_semaphore.hpp"

#include <algorithm>
#include "platform/mutex.hpp"

namespace brimvale {

FairSemaphore::FairSemaphore(std::size_t permits) : available_(permits) {}

FairSemaphore::~FairSemaphore() {
  // Only withdrawals and asynchronous requests can still be queued (a blocked
  // acquire holds a reference); the latter are dropped unsettled.
  for (Waiter* w : queue_) {
    if (w->discard || w->done) delete w;
  }
}

bool FairSemaphore::acquire(std::size_t n, const CancelToken& token) {
  MutexLock lock(mu_);
  if (queue_.empty() && available_ >= n) {
    available_ -= n;
    return true;
  }
  if (token.cancelled()) return false;
  Waiter me;
  me.n = n;
  queue_.push_back(&me);
  me.wake.wait(lock.native(), token.stop_token(), [&]() REQUIRES(mu_) { return me.granted; });
  if (me.granted) return true;
  // Cancelled while waiting: leave the queue; those behind may fit now.
  auto it = std::find(queue_.begin(), queue_.end(), &me);
  const bool was_front = it == queue_.begin();
  queue_.erase(it);
  std::vector<Waiter*> settled;
  if (was_front) grant_locked(settled);
  lock.unlock();
  finish(settled, true);
  return false;
}

void FairSemaphore::acquire_async(std::size_t n, const CancelToken& token,
                                  std::move_only_function<void(bool)> done) {
  bool at_once = false;
  {
    MutexLock lock(mu_);
    if (queue_.empty() && available_ >= n) {
      available_ -= n;
      at_once = true;
    }
  }
  if (at_once) {
    done(true);
    return;
  }
  if (token.cancelled()) {
    done(false);
    return;
  }
  {
    auto* w = new Waiter;
    w->n = n;
    w->done = std::move(done);
    // Registered before the request is queued: the callback may run at once,
    // here or on another thread, and then finds the request not yet queued.
    w->on_stop = std::make_unique<std::stop_callback<std::function<void()>>>(
        token.stop_token(), std::function<void()>([this, w] { on_async_stop(w); }));
    std::vector<Waiter*> settled;
    bool cancelled_early = false;
    {
      MutexLock lock(mu_);
      if (w->stop_seen) {
        w->settled = true;
        cancelled_early = true;
      } else {
        w->queued = true;
        queue_.push_back(w);
        grant_locked(settled);  // it may fit right away
      }
    }
    if (cancelled_early) {
      std::vector<Waiter*> one{w};
      finish(one, false);
    }
    finish(settled, true);
  }
}

void FairSemaphore::on_async_stop(Waiter* w) {
  std::vector<Waiter*> settled;
  {
    MutexLock lock(mu_);
    if (w->settled) return;
    if (!w->queued) {
      w->stop_seen = true;  // acquire_async settles it when it takes the lock
      return;
    }
    auto it = std::find(queue_.begin(), queue_.end(), w);
    const bool was_front = it == queue_.begin();
    queue_.erase(it);
    w->settled = true;
    if (was_front) grant_locked(settled);
  }
  finish(settled, true);
  // Deleting `w` destroys this very callback, which is allowed on its own thread.
  std::vector<Waiter*> one{w};
  finish(one, false);
}

void FairSemaphore::finish(std::vector<Waiter*>& settled, bool granted) {
  // A callback may give permits back and so settle further requests: those
  // are run by the outermost call on this thread, in a loop, so a long queue
  // never turns into a deep stack.
  thread_local std::vector<std::pair<Waiter*, bool>>* pending = nullptr;
  if (pending) {
    for (Waiter* w : settled) pending->emplace_back(w, granted);
    settled.clear();
    return;
  }
  std::vector<std::pair<Waiter*, bool>> mine;
  for (Waiter* w : settled) mine.emplace_back(w, granted);
  settled.clear();
  pending = &mine;
  struct Reset {
    ~Reset() { pending = nullptr; }
  } reset;
  for (std::size_t i = 0; i < mine.size(); ++i) {
    auto [w, ok] = mine[i];
    std::move_only_function<void(bool)> done = std::move(w->done);
    delete w;  // waits for a stop callback running elsewhere, which then sees `settled`
    done(ok);
  }
}

void FairSemaphore::release(std::size_t n) {
  if (n == 0) return;
  std::vector<Waiter*> settled;
  {
    MutexLock lock(mu_);
    available_ += n;
    grant_locked(settled);
  }
  finish(settled, true);
}

void FairSemaphore::withdraw(std::size_t n) {
  if (n == 0) return;
  MutexLock lock(mu_);
  if (queue_.empty() && available_ >= n) {
    available_ -= n;
    return;
  }
  auto* w = new Waiter;
  w->n = n;
  w->discard = true;
  queue_.push_back(w);
}

void FairSemaphore::grant_locked(std::vector<Waiter*>& settled) {
  while (!queue_.empty() && queue_.front()->n <= available_) {
    Waiter* w = queue_.front();
    queue_.pop_front();
    available_ -= w->n;
    if (w->discard) {
      delete w;
    } else if (w->done) {
      w->settled = true;
      settled.push_back(w);
    } else {
      w->granted = true;
      w->wake.notify_one();
    }
  }
}

std::size_t FairSemaphore::available() const {
  MutexLock lock(mu_);
  return available_;
}

std::size_t FairSemaphore::waiting() const {
  MutexLock lock(mu_);
  return queue_.size();
}

SemaphorePermit& SemaphorePermit::operator=(SemaphorePermit&& o) noexcept {
  if (this != &o) {
    reset();
    sem_ = std::move(o.sem_);
    n_ = o.n_;
    o.n_ = 0;
  }
  return *this;
}

void SemaphorePermit::reset() {
  if (sem_ && n_ > 0) sem_->release(n_);
  sem_.reset();
  n_ = 0;
}

void acquire_permit_async(const std::shared_ptr<FairSemaphore>& sem, std::size_t n,
                          const CancelToken& token, std::move_only_function<void(SemaphorePermit)> done) {
  sem->acquire_async(n, token, [sem, n, done = std::move(done)](bool granted) mutable {
    done(granted ? SemaphorePermit(sem, n) : SemaphorePermit());
  });
}

}  // namespace brimvale
