#include "platform/runtime/fair_semaphore.hpp"

#include <algorithm>

namespace brimvale {

FairSemaphore::FairSemaphore(std::size_t permits) : available_(permits) {}

FairSemaphore::~FairSemaphore() {
  // Only withdrawals can still be queued (a blocked acquire holds a reference).
  for (Waiter* w : queue_) {
    if (w->discard) delete w;
  }
}

bool FairSemaphore::acquire(std::size_t n, const CancelToken& token) {
  std::unique_lock lock(mu_);
  if (queue_.empty() && available_ >= n) {
    available_ -= n;
    return true;
  }
  if (token.cancelled()) return false;
  Waiter me;
  me.n = n;
  queue_.push_back(&me);
  me.wake.wait(lock, token.stop_token(), [&] { return me.granted; });
  if (me.granted) return true;
  // Cancelled while waiting: leave the queue; those behind may fit now.
  auto it = std::find(queue_.begin(), queue_.end(), &me);
  const bool was_front = it == queue_.begin();
  queue_.erase(it);
  if (was_front) grant_locked();
  return false;
}

bool FairSemaphore::try_acquire(std::size_t n) {
  std::lock_guard lock(mu_);
  if (!queue_.empty() || available_ < n) return false;
  available_ -= n;
  return true;
}

void FairSemaphore::release(std::size_t n) {
  if (n == 0) return;
  std::lock_guard lock(mu_);
  available_ += n;
  grant_locked();
}

void FairSemaphore::withdraw(std::size_t n) {
  if (n == 0) return;
  std::lock_guard lock(mu_);
  if (queue_.empty() && available_ >= n) {
    available_ -= n;
    return;
  }
  auto* w = new Waiter;
  w->n = n;
  w->discard = true;
  queue_.push_back(w);
}

void FairSemaphore::grant_locked() {
  while (!queue_.empty() && queue_.front()->n <= available_) {
    Waiter* w = queue_.front();
    queue_.pop_front();
    available_ -= w->n;
    if (w->discard) {
      delete w;
    } else {
      w->granted = true;
      w->wake.notify_one();
    }
  }
}

std::size_t FairSemaphore::available() const {
  std::lock_guard lock(mu_);
  return available_;
}

std::size_t FairSemaphore::waiting() const {
  std::lock_guard lock(mu_);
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

SemaphorePermit acquire_permit(const std::shared_ptr<FairSemaphore>& sem, std::size_t n,
                               const CancelToken& token) {
  if (!sem->acquire(n, token)) return {};
  return SemaphorePermit(sem, n);
}

}  // namespace brimvale
