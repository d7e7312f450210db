// RunTable: numbered entries handed on in runs of 50 consecutive numbers, in
// ascending order, one run at a time.
//
// Photos adds media in batches of at most 50, and the order of a batch is the
// order the items show in. Workers finish in any order; each puts its entry
// under its number, and the one whose entry completes the run of 50 numbers
// starting at `next` sends that run (and every complete run after it) while it
// holds the table, so batches never overlap and always go out in number order.
// A run with a missing number (an item that failed) waits; what is left when
// the workers are done is taken out whole by the job.
//
// Generic over what an entry carries, so the upload and the sync share it.
// Threads: any; `put` holds the table's lock across the `send` calls, and
// callers waiting to put wait for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <algorithm>
#include <iterator>
#include <utility>
#include <vector>
#include "platform/mutex.hpp"

namespace brimvale {

inline constexpr std::size_t kBatchRun = 50;

template <class Entry>
class RunTable {
 public:
  // Enters `entry` under `index` (an entry already there is replaced), then,
  // as long as every number from `next` to `next` + 49 is held, takes those
  // 50 out and calls `send(std::vector<Entry>)` with them, moving `next` on.
  template <class Send>
  void put(std::uint64_t index, Entry entry, Send&& send) {
    MutexLock lock(mu_);
    map_.insert_or_assign(index, std::move(entry));
    while (true) {
      auto first = map_.find(next_);
      if (first == map_.end()) return;
      auto last = first;
      std::size_t n = 1;
      while (n < kBatchRun) {
        auto after = std::next(last);
        if (after == map_.end() || after->first != last->first + 1) return;
        last = after;
        ++n;
      }
      std::vector<Entry> run;
      run.reserve(kBatchRun);
      const auto stop = std::next(last);
      for (auto it = first; it != stop; ++it) run.push_back(std::move(it->second));
      map_.erase(first, stop);
      next_ += kBatchRun;
      send(std::move(run));
    }
  }

  // Everything still held, in ascending number order; the table is left
  // empty (`next` stays where it is).
  std::vector<Entry> take_all() {
    MutexLock lock(mu_);
    std::vector<Entry> out;
    out.reserve(map_.size());
    for (auto& [i, e] : map_) out.push_back(std::move(e));
    map_.clear();
    return out;
  }

  std::uint64_t next() const {
    MutexLock lock(mu_);
    return next_;
  }

 private:
  mutable Mutex mu_;
  std::uint64_t next_ GUARDED_BY(mu_) = 0;
  std::map<std::uint64_t, Entry> map_ GUARDED_BY(mu_);
};

// Calls `send(std::vector<Entry>)` with consecutive slices of at most `size`
// entries, in order (an empty list makes no call).
template <class Entry, class Send>
void for_each_slice(std::vector<Entry> entries, std::size_t size, Send&& send) {
  for (std::size_t at = 0; at < entries.size(); at += size) {
    const std::size_t end = std::min(entries.size(), at + size);
    std::vector<Entry> slice(std::make_move_iterator(entries.begin() + static_cast<std::ptrdiff_t>(at)),
                             std::make_move_iterator(entries.begin() + static_cast<std::ptrdiff_t>(end)));
    send(std::move(slice));
  }
}

}  // namespace brimvale
