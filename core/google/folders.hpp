// Drive folders for a job: `create_folder` makes one, `ensure_folder_path`
// turns a relative folder path into the id of its deepest folder below the
// job's top folder, finding what exists and creating what is missing, once.
//
// A DriveCtx belongs to one job and is shared (by shared_ptr) by all its
// workers. Its two caches answer each question once per job:
//   - `folders`: relative folder path (each prefix, pieces joined by "/",
//     compared byte for byte) -> Drive folder id;
//   - `listings`: folder id -> its files by name (size, id), for the upload's
//     rule that skips a file already on Drive.
// No lock is held across a request. The first worker to ask for a key that is
// not cached marks it in flight and asks Drive; every later asker of that key
// waits (cancellably) for the answer instead of asking again, while askers of
// other keys go on at once. A failed answer enters nothing and wakes the
// waiters, the next of which asks again. Entries are never removed or checked
// again while the context lives.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "core/google/client.hpp"
#include "platform/error.hpp"
#include "platform/runtime/cancel.hpp"
#include "platform/mutex.hpp"

namespace brimvale {

// A map whose values are each computed once, by whoever asks first; the
// others wait for that answer. Thread-safe.
template <class V>
class OnceMap {
 public:
  // The value of `key`, computing it with `make` (outside the lock) when no
  // one has; "Đã huỷ" when `cancel` fires while waiting for another asker.
  Result<V> get(const std::string& key, const std::function<Result<V>()>& make, const CancelToken& cancel);
  // The value of `key` if it is already known.
  std::optional<V> peek(const std::string& key) const;
  std::size_t size() const;

 private:
  struct Entry {
    bool ready = false;
    V value{};
  };
  mutable Mutex mu_;
  std::condition_variable_any cv_;
  std::map<std::string, Entry> entries_ GUARDED_BY(mu_);
};

// One folder's files as the upload's skip rule sees them: name -> (size, id).
using FolderFiles = std::map<std::string, std::pair<std::uint64_t, std::string>>;

struct DriveCtx {
  GoogleClient client;
  // The job's top folder: the destination folder id, or "root".
  std::string root;
  OnceMap<std::string> folders;
  OnceMap<std::shared_ptr<const FolderFiles>> listings;
  // Ids of the folders ensure_folder_path created through this context (every
  // other folder it answered existed before). Entered before the folder's id
  // is handed to anyone, so whoever holds an id can ask.
  mutable Mutex created_mu;
  std::set<std::string> created GUARDED_BY(created_mu);
};

// Whether `id` is a folder this context created.
bool created_here(const DriveCtx& ctx, const std::string& id);

// A new context with empty caches; sends nothing.
std::shared_ptr<DriveCtx> drive_ctx_new(GoogleClient client, std::string root);

// Creates folder `name` (sent exactly as given) inside `parent` and returns
// its id. Every call makes a new folder. A reply without a non-empty text
// "id" fails with "Không tạo được thư mục {name}".
Result<std::string> create_folder(const GoogleClient& client, std::string_view name, std::string_view parent,
                                  const CancelToken& cancel);

// The id of the folder `rel` names below ctx.root ("a/b/c": pieces between
// single "/", used as they stand; "" is the root itself, with no request).
// Each missing piece is searched by name among its parent's folders (the first
// match wins) and created when there is none.
Result<std::string> ensure_folder_path(DriveCtx& ctx, std::string_view rel, const CancelToken& cancel);

// The files (not folders) directly in `folder_id`, listed once per context.
Result<std::shared_ptr<const FolderFiles>> folder_files(DriveCtx& ctx, const std::string& folder_id,
                                                        const CancelToken& cancel);

// ---- OnceMap ----

template <class V>
Result<V> OnceMap<V>::get(const std::string& key, const std::function<Result<V>()>& make,
                          const CancelToken& cancel) {
  MutexLock lock(mu_);
  while (true) {
    auto it = entries_.find(key);
    if (it == entries_.end()) break;
    if (it->second.ready) return it->second.value;
    // Someone is asking Drive: wait until the key is answered or given up.
    const bool settled = cv_.wait(lock.native(), cancel.stop_token(), [&]() REQUIRES(mu_) {
      auto now = entries_.find(key);
      return now == entries_.end() || now->second.ready;
    });
    if (!settled) return fail_cancelled();
  }
  entries_.emplace(key, Entry{});
  lock.unlock();
  Result<V> made = [&] {
    try {
      return make();
    } catch (...) {
      // Never leave the key in flight: its waiters would wait for ever.
      MutexLock relock(mu_);
      entries_.erase(key);
      cv_.notify_all();
      throw;
    }
  }();
  lock.lock();
  if (made) {
    entries_[key] = Entry{true, *made};
  } else {
    entries_.erase(key);
  }
  cv_.notify_all();
  return made;
}

template <class V>
std::optional<V> OnceMap<V>::peek(const std::string& key) const {
  MutexLock lock(mu_);
  auto it = entries_.find(key);
  if (it == entries_.end() || !it->second.ready) return std::nullopt;
  return it->second.value;
}

template <class V>
std::size_t OnceMap<V>::size() const {
  MutexLock lock(mu_);
  std::size_t n = 0;
  for (const auto& [k, e] : entries_) n += e.ready ? 1 : 0;
  return n;
}

}  // namespace brimvale
