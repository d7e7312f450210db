// Locks the compiler checks.
//
// `Mutex` and `SharedMutex` are the standard mutexes with clang's capability
// attributes on them, and `MutexLock`, `ReaderLock` and `WriterLock` the only
// ways to hold one: a field marked GUARDED_BY(mu) is then read or written only
// where the analysis sees `mu` held, and a function marked REQUIRES(mu) is
// called only by someone holding it. `make test` runs clang's
// -Wthread-safety over the product sources (scripts/check-locks.sh); GCC,
// which builds the program, sees the attributes as nothing.
//
// A condition variable waits through the lock's `native()` form; a wait
// predicate that reads guarded fields says so with REQUIRES on the lambda:
//
//   MutexLock lock(mu_);
//   cv_.wait(lock.native(), [&]() REQUIRES(mu_) { return ready_; });
#pragma once

#include <mutex>
#include <shared_mutex>

#if defined(__clang__)
#define BRIMVALE_LOCK_ATTR(x) __attribute__((x))
#else
#define BRIMVALE_LOCK_ATTR(x)
#endif

#define CAPABILITY(x) BRIMVALE_LOCK_ATTR(capability(x))
#define SCOPED_CAPABILITY BRIMVALE_LOCK_ATTR(scoped_lockable)
#define GUARDED_BY(x) BRIMVALE_LOCK_ATTR(guarded_by(x))
#define PT_GUARDED_BY(x) BRIMVALE_LOCK_ATTR(pt_guarded_by(x))
#define ACQUIRED_BEFORE(...) BRIMVALE_LOCK_ATTR(acquired_before(__VA_ARGS__))
#define REQUIRES(...) BRIMVALE_LOCK_ATTR(requires_capability(__VA_ARGS__))
#define REQUIRES_SHARED(...) BRIMVALE_LOCK_ATTR(requires_shared_capability(__VA_ARGS__))
#define ACQUIRE(...) BRIMVALE_LOCK_ATTR(acquire_capability(__VA_ARGS__))
#define ACQUIRE_SHARED(...) BRIMVALE_LOCK_ATTR(acquire_shared_capability(__VA_ARGS__))
#define RELEASE(...) BRIMVALE_LOCK_ATTR(release_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) BRIMVALE_LOCK_ATTR(release_shared_capability(__VA_ARGS__))
#define RELEASE_GENERIC(...) BRIMVALE_LOCK_ATTR(release_generic_capability(__VA_ARGS__))
#define EXCLUDES(...) BRIMVALE_LOCK_ATTR(locks_excluded(__VA_ARGS__))
#define RETURN_CAPABILITY(x) BRIMVALE_LOCK_ATTR(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS BRIMVALE_LOCK_ATTR(no_thread_safety_analysis)

namespace brimvale {

class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() ACQUIRE() { mu_.lock(); }
  void unlock() RELEASE() { mu_.unlock(); }
  // For the rare caller that must hold it across a scope of its own making.
  std::mutex& native() { return mu_; }

 private:
  std::mutex mu_;
};

class CAPABILITY("shared mutex") SharedMutex {
 public:
  SharedMutex() = default;
  SharedMutex(const SharedMutex&) = delete;
  SharedMutex& operator=(const SharedMutex&) = delete;

  void lock() ACQUIRE() { mu_.lock(); }
  void unlock() RELEASE() { mu_.unlock(); }
  void lock_shared() ACQUIRE_SHARED() { mu_.lock_shared(); }
  void unlock_shared() RELEASE_SHARED() { mu_.unlock_shared(); }

 private:
  std::shared_mutex mu_;
};

// Holds a Mutex for its scope; `native()` is what a condition variable waits on
// (the wait lets go of the mutex and takes it back before it returns).
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mu) ACQUIRE(mu) : lock_(mu.native()) {}
  ~MutexLock() RELEASE() {}
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  // Lets go early, or takes it again, within the scope.
  void unlock() RELEASE() { lock_.unlock(); }
  void lock() ACQUIRE() { lock_.lock(); }
  std::unique_lock<std::mutex>& native() { return lock_; }

 private:
  std::unique_lock<std::mutex> lock_;
};

class SCOPED_CAPABILITY ReaderLock {
 public:
  explicit ReaderLock(SharedMutex& mu) ACQUIRE_SHARED(mu) : mu_(mu) { mu_.lock_shared(); }
  ~ReaderLock() RELEASE() { mu_.unlock_shared(); }
  ReaderLock(const ReaderLock&) = delete;
  ReaderLock& operator=(const ReaderLock&) = delete;

 private:
  SharedMutex& mu_;
};

class SCOPED_CAPABILITY WriterLock {
 public:
  explicit WriterLock(SharedMutex& mu) ACQUIRE(mu) : mu_(mu) { mu_.lock(); }
  ~WriterLock() RELEASE() { mu_.unlock(); }
  WriterLock(const WriterLock&) = delete;
  WriterLock& operator=(const WriterLock&) = delete;

 private:
  SharedMutex& mu_;
};

}  // namespace brimvale
