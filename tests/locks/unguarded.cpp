// The lock check's own proof: this must not pass it. A field guarded by a
// mutex is written without holding it, and a function that needs the mutex
// is called without it.
#include "platform/mutex.hpp"

namespace brimvale {

struct Counter {
  Mutex mu;
  int n GUARDED_BY(mu) = 0;
  void add_locked(int k) REQUIRES(mu) { n += k; }
};

void bump(Counter& c) { ++c.n; }

void add(Counter& c) { c.add_locked(2); }

void fine(Counter& c) {
  MutexLock lock(c.mu);
  ++c.n;
  c.add_locked(1);
}

}  // namespace brimvale
