// Channel: a bounded first-in first-out channel, many senders, one receiver.
//
// `make_channel<T>(capacity)` gives a sending end and the receiving end. A
// sender that finds `capacity` messages waiting blocks until the receiver
// takes one (or its token fires); a send after the receiving end is gone fails
// with `closed`, and the message is dropped. Sending ends are copyable; when
// the last copy is gone and every message has been taken, `recv` answers
// `closed`. Every wait takes a token and answers `cancelled` when it fires.
//
// A channel may also be bounded by weight (the bytes its messages hold, say):
// `make_channel<T>(capacity, max_weight, weigh)` makes a sender wait while the
// queued messages' weights and its own would pass `max_weight`. A message
// heavier than that alone still passes into an empty channel.
//
// Threads: each end may be used from any thread; one sending end may be
// shared by several threads, the receiving end belongs to one consumer.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <utility>

#include "platform/runtime/cancel.hpp"
#include "platform/mutex.hpp"

namespace brimvale {

enum class ChannelStatus {
  ok,
  // send: the receiver is gone; recv: every sender is gone and nothing is left.
  closed,
  cancelled,
};

namespace channel_detail {

template <class T>
struct State {
  explicit State(std::size_t cap, std::size_t max_w = 0, std::function<std::size_t(const T&)> w = {})
      : capacity(cap == 0 ? 1 : cap), max_weight(max_w), weigh(std::move(w)) {}
  // Room for one more message of weight `w`.
  bool room_for(std::size_t w) const REQUIRES(mu) {
    if (queue.size() >= capacity) return false;
    return max_weight == 0 || queue.empty() || weight + w <= max_weight;
  }
  Mutex mu;
  std::condition_variable_any not_full;
  std::condition_variable_any not_empty;
  std::deque<std::pair<T, std::size_t>> queue GUARDED_BY(mu);  // message, its weight
  const std::size_t capacity;
  const std::size_t max_weight;  // 0: no bound by weight
  const std::function<std::size_t(const T&)> weigh;
  std::size_t weight GUARDED_BY(mu) = 0;  // of the queued messages
  std::size_t senders GUARDED_BY(mu) = 0;
  std::size_t blocked GUARDED_BY(mu) = 0;  // threads inside a send or recv wait now
  bool receiver_alive GUARDED_BY(mu) = true;
};

// Waits on `cv` until `ready`, counted in `blocked` meanwhile. `ready` runs
// under `s.mu`, which the analysis cannot tie to the caller's name for it.
template <class T, class Ready>
bool counted_wait(State<T>& s, std::condition_variable_any& cv, MutexLock& lock,
                  const CancelToken& token, Ready ready) REQUIRES(s.mu) NO_THREAD_SAFETY_ANALYSIS {
  if (ready()) return true;
  ++s.blocked;
  const bool ok = cv.wait(lock.native(), token.stop_token(), ready);
  --s.blocked;
  return ok;
}

}  // namespace channel_detail

template <class T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<channel_detail::State<T>> s) : s_(std::move(s)) { attach(); }
  Sender(const Sender& o) : s_(o.s_) { attach(); }
  Sender(Sender&& o) noexcept : s_(std::move(o.s_)) {}
  Sender& operator=(Sender o) noexcept {
    std::swap(s_, o.s_);
    return *this;
  }
  ~Sender() { reset(); }

  // Blocks while the channel is full. `closed` when the receiver is gone.
  ChannelStatus send(T value, const CancelToken& token) {
    if (!s_) return ChannelStatus::closed;
    const std::size_t w = s_->weigh ? s_->weigh(value) : 0;
    MutexLock lock(s_->mu);
    channel_detail::counted_wait(*s_, s_->not_full, lock, token,
                                 [&]() REQUIRES(s_->mu) { return !s_->receiver_alive || s_->room_for(w); });
    if (!s_->receiver_alive) return ChannelStatus::closed;
    if (!s_->room_for(w)) return ChannelStatus::cancelled;
    s_->queue.emplace_back(std::move(value), w);
    s_->weight += w;
    s_->not_empty.notify_one();
    return ChannelStatus::ok;
  }

  // This end's share of the channel is given up now.
  void reset() {
    if (!s_) return;
    {
      MutexLock lock(s_->mu);
      if (--s_->senders == 0) s_->not_empty.notify_all();
    }
    s_.reset();
  }

 private:
  void attach() {
    if (!s_) return;
    MutexLock lock(s_->mu);
    ++s_->senders;
  }
  std::shared_ptr<channel_detail::State<T>> s_;
};

template <class T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<channel_detail::State<T>> s) : s_(std::move(s)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& o) noexcept {
    if (this != &o) {
      close();
      s_ = std::move(o.s_);
    }
    return *this;
  }
  ~Receiver() { close(); }

  // The next message; `closed` once every sender is gone and nothing is left.
  std::expected<T, ChannelStatus> recv(const CancelToken& token) {
    if (!s_) return std::unexpected(ChannelStatus::closed);
    MutexLock lock(s_->mu);
    channel_detail::counted_wait(*s_, s_->not_empty, lock, token,
                                 [&]() REQUIRES(s_->mu) { return !s_->queue.empty() || s_->senders == 0; });
    if (!s_->queue.empty()) {
      T v = std::move(s_->queue.front().first);
      s_->weight -= s_->queue.front().second;
      s_->queue.pop_front();
      // With a weight bound the sender that fits may not be the first waiter.
      if (s_->max_weight != 0) {
        s_->not_full.notify_all();
      } else {
        s_->not_full.notify_one();
      }
      return v;
    }
    if (s_->senders == 0) return std::unexpected(ChannelStatus::closed);
    return std::unexpected(ChannelStatus::cancelled);
  }

  // Threads blocked in a send or a recv of this channel now (for tests, which
  // wait for a peer to be waiting before they act).
  std::size_t blocked() const {
    if (!s_) return 0;
    MutexLock lock(s_->mu);
    return s_->blocked;
  }

  // Drops the receiving end: waiting and later sends fail with `closed`;
  // messages still queued are destroyed.
  void close() {
    if (!s_) return;
    std::deque<std::pair<T, std::size_t>> left;
    {
      MutexLock lock(s_->mu);
      s_->receiver_alive = false;
      left.swap(s_->queue);
      s_->weight = 0;
      s_->not_full.notify_all();
    }
    s_.reset();
  }

 private:
  std::shared_ptr<channel_detail::State<T>> s_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel(std::size_t capacity) {
  auto s = std::make_shared<channel_detail::State<T>>(capacity);
  return {Sender<T>(s), Receiver<T>(s)};
}

// Bounded by count and by the weights `weigh` gives the queued messages.
template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel(std::size_t capacity, std::size_t max_weight,
                                               std::function<std::size_t(const T&)> weigh) {
  auto s = std::make_shared<channel_detail::State<T>>(capacity, max_weight, std::move(weigh));
  return {Sender<T>(s), Receiver<T>(s)};
}

}  // namespace brimvale
