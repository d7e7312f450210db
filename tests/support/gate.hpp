// Gate: a point a job body or worker waits at until the test opens it.
#pragma once

#include <condition_variable>
#include <mutex>

#include "platform/runtime/cancel.hpp"

namespace brimvale::test {

// A gate that bodies wait at until the test opens it (or the token fires).
class Gate {
 public:
  void open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  // True when opened, false when the token fired first.
  bool wait(const CancelToken& token) {
    std::unique_lock lock(mu_);
    ++waiting_;
    cv_.notify_all();
    bool ok = cv_.wait(lock, token.stop_token(), [&] { return open_; });
    --waiting_;
    return ok;
  }
  int waiting() {
    std::lock_guard lock(mu_);
    return waiting_;
  }

 private:
  std::mutex mu_;
  std::condition_variable_any cv_;
  bool open_ = false;
  int waiting_ = 0;
};

}  // namespace brimvale::test
