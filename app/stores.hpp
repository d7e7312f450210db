// The two stores App keeps its user-made state in: the settings (cfg.json) and
// the sync pairs (sync.json). Each owns its value, the locks over it and its
// file; nobody else takes those locks or writes those files.
//
// Files are read once, at start-up (`load`), and written whole, atomically
// (write_file_atomically), so a reader sees the old or the new text, never a
// torn one. A file that was there at start-up but did not read is kept beside
// before the first rewrite, because it may be the only record of what the user
// wrote by hand.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "core/lib/settings.hpp"
#include "core/sync/pair.hpp"
#include "platform/error.hpp"
#include "platform/mutex.hpp"

namespace brimvale {

// Reads cfg.json (a regular file of sane size only); anything unreadable
// gives the defaults. `unread`, when given, tells whether something was at
// the name that did not read (a missing file is not that).
Settings load_settings_file(const std::filesystem::path& file, bool* unread = nullptr);
// Reads sync.json the same way; anything unreadable gives no pairs.
std::vector<Pair> load_pairs_file(const std::filesystem::path& file, bool* unread = nullptr);

// Writes cfg.json so that a reader sees the old or the new text, never a torn one.
Result<void> save_settings_file(const std::filesystem::path& file, const Settings& cfg);

// The settings in force, and cfg.json.
//
// Owns: the settings, the read/write lock over them (readers copy), the lock
// that lets one replacement run at a time, the flag of a cfg.json that did not
// read at start-up, and the file's place.
//
// Threads: `load` once at start-up, before any other call. `get` from any
// thread (commands on the main thread and the command pool, task
// registration, the leftover sweep). `replace` from cfg_set on the command
// pool; overlapping calls run one after another.
class SettingsStore {
 public:
  SettingsStore() = default;
  SettingsStore(const SettingsStore&) = delete;
  SettingsStore& operator=(const SettingsStore&) = delete;

  // Reads `file` (load_settings_file) and remembers its place and whether
  // something there did not read. Puts nothing in force: the caller adjusts
  // what it gets and `set`s it.
  Settings load(std::filesystem::path file);
  // Puts `cfg` in force without writing the file (start-up).
  void set(Settings cfg);
  // A copy of the settings in force.
  Settings get() const;

  // One settings change: under the replacement lock, calls `carry_over(old,
  // next)` (the live parts that follow the settings), puts `next` in force,
  // then rewrites cfg.json. Before the first rewrite of a cfg.json that did
  // not read at start-up, its bytes are kept as "cfg.json.bad"; when they
  // cannot be kept, the file is left as it is and the write fails. A failed
  // write leaves the new settings in force for this run.
  Result<void> replace(const Settings& next,
                       const std::function<void(const Settings& old, const Settings& next)>& carry_over);

 private:
  // Taken first by `replace`, for the whole change (and by `load`).
  Mutex replace_mu_ ACQUIRED_BEFORE(mu_);
  std::filesystem::path file_ GUARDED_BY(replace_mu_);
  bool file_unread_ GUARDED_BY(replace_mu_) = false;
  mutable SharedMutex mu_;
  Settings cfg_ GUARDED_BY(mu_);
};

// The sync pairs, and sync.json.
//
// Owns: the pairs (list order is the page's order), the lock over them, the
// flag of a sync.json that did not read at start-up, and the file's place.
//
// Threads: `load` once at start-up, before any other call; everything else
// from any thread (the sync commands on the main thread, sync_run on the
// command pool, sync runs on the workers pool, the scheduler's own thread,
// the leftover sweep). Each call
// holds the lock only for itself. Lock order: the running sync list
// (SyncRuns) may be held around any call here.
class PairStore {
 public:
  PairStore() = default;
  PairStore(const PairStore&) = delete;
  PairStore& operator=(const PairStore&) = delete;

  // Reads `file` (load_pairs_file) and keeps what it read.
  void load(std::filesystem::path file);

  // A copy of every pair, in list order.
  std::vector<Pair> list() const;
  // A copy of the pair with id `id` (exact comparison), or none.
  std::optional<Pair> find(std::string_view id) const;

  // The changes below write nothing: call `save` after one that must last.
  //
  // Puts `pair` over the pair with its id, keeping that pair's `last` and
  // `msg` (the outcome of its runs is not the editor's to change), or at the
  // end of the list when no pair has the id.
  void upsert(Pair pair);
  // Drops the pair with id `id`; the pairs left, in list order.
  std::vector<Pair> remove(std::string_view id);
  // Lets the scheduler start the pair (`on`) or not; false when no pair has the id.
  bool set_on(std::string_view id, bool on);
  // The outcome of a run: when it ended (Unix seconds) and its line; false
  // when no pair has the id any more.
  bool record_outcome(std::string_view id, std::int64_t last, std::string msg);

  // Writes sync.json from the pairs (whole, atomically, under the lock). A
  // file that existed at start-up but did not read is first moved aside to
  // "sync.json.bad" (or ".bad.2", ".bad.3", ... when that is taken), so the
  // user's own file is never replaced unseen. Fails with "Không ghi được
  // {file}: {cause}".
  Result<void> save();

 private:
  mutable Mutex mu_;
  std::filesystem::path file_ GUARDED_BY(mu_);
  std::vector<Pair> pairs_ GUARDED_BY(mu_);
  bool file_bad_ GUARDED_BY(mu_) = false;
};

}  // namespace brimvale
