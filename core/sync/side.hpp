// The destination side of a Drive or NAS sync run, and what the run's workers
// share.
//
// The engine (core/sync/run_sync.hpp) asks a side the same things, in order:
//
//   open     before anything is listed: the side is there, usable, and the
//            one the last good run found (its file system, when it has one,
//            goes into the new state); a listing that can run alongside the
//            local scan starts here
//   list     its files by path; what it could not read goes into the run's
//            holes (deletions are then held back)
//   settle   with both listings and `both` in hand: the last word on whether
//            the listing is the side's at all (an empty mount point), what
//            the listing settles (Drive creates sent unseen), and what the
//            workers will need
//   plan_put / remember_sends
//            how a planned upload goes out, and what the side keeps on disk
//            of uploads it was sent (before the pool, and after it with what
//            landed)
//   put, fetch, trash
//            one worker's action (sync_item_task retries it): send a local
//            file, bring a file into the local folder, move one to the trash
//
// One file per side: core/sync/side_nas.cpp (a NAS folder, a tree like the
// local one) and core/sync/side_drive.cpp (a Drive folder). A Photos pair has
// no side: it only sends, from the local listing, in core/sync/photos_sync.hpp.
//
// Threads: open, list, settle, plan_put and remember_sends run on the run's
// thread; put, fetch and trash on the workers, several at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <variant>

#include "core/google/client.hpp"
#include "core/jobs/flush_targets.hpp"
#include "core/jobs/nas_folders.hpp"
#include "core/lib/scan_local.hpp"
#include "core/sync/plan.hpp"
#include "core/sync/tree.hpp"
#include "core/task/task.hpp"
#include "platform/error.hpp"
#include "platform/mutex.hpp"
#include "platform/os/part_file.hpp"

namespace brimvale {

// How many names of one kind a run logs before it only counts the rest.
inline constexpr std::size_t kLoggedNames = 20;

// Why deletions are held back, if they are; the first reason found.
struct Holes {
  std::string reason;       // empty: the listings are whole
  bool incomplete = false;  // a listing has holes (always reported)
  void note(bool hole, std::string why) {
    if (reason.empty()) reason = std::move(why);
    incomplete = incomplete || hole;
  }
};

// One tree's walk (the local folder, a NAS folder), its files keyed by path
// on the walk's own thread, so both trees of a NAS pair are keyed at once.
template <class Listing>
struct KeyedScan {
  Listing files;
  ScanGaps gaps;
  bool cancelled = false;
};

// A name from outside as it can stand in a log line: quoted, control
// characters escaped, invalid UTF-8 replaced.
std::string shown(std::string_view name);

// "Không mở được NAS {path} — kiểm tra NAS đã gắn vào máy."
std::string nas_missing_text(std::string_view path);

// A root every walk leaves out by its own name: a run there would see one
// side as empty and act on the other from that.
std::string junk_root_text(std::string_view path);

// The log lines of a walk's names that are not UTF-8 (`side`: "trên máy", "trên NAS").
void log_not_utf8(Task& task, const ScanGaps& gaps, std::string_view side);

// A walk's unread folders and left-out root as holes.
void note_scan_gaps(Holes& holes, const ScanGaps& gaps, std::string_view side);

// The times a file below `root` can hold: the first and the last second
// Drive can give, set on a part file made there for the purpose (and gone at
// once), read back as the file system kept them. The whole range when no
// file can be made there (a folder the run only reads).
TimeRange kept_time_range(const std::filesystem::path& root);

struct SyncUpload {
  std::optional<std::string> remote_id;  // the Drive file to give new content
  LocalFile file;
  bool replaces_folder = false;          // a NAS folder of this name goes to the trash whole
  // A create of this file by an earlier run may have reached Drive unseen:
  // a same-named file of its size in the folder is taken for it.
  bool look_first = false;
};
struct SyncDownload {
  std::string rel;
  RemoteEntry entry;
  bool replaces_folder = false;          // a local folder of this name goes to the trash whole
};
struct SyncDeleteRemote {
  std::string rel;
  RemoteEntry entry;
};
struct SyncDeleteLocal {
  std::string rel;
};
using SyncItem = std::variant<SyncUpload, SyncDownload, SyncDeleteRemote, SyncDeleteLocal>;

struct SyncCtx;

class SyncSide {
 public:
  virtual ~SyncSide() = default;

  // Fails with the run's text when the side is not there or not usable, or
  // lies elsewhere than `recorded` (the file system it lay on at the last
  // good run; empty: none on record). Gives the file system it lies on now
  // (empty for a side without one).
  virtual Result<std::string> open(Task& task, std::string_view recorded) = 0;
  // Its files by path ("Đã huỷ" once the task is cancelled).
  virtual Result<RemoteListing> list(Task& task, Holes& holes) = 0;
  // After both listings: see above.
  virtual Result<void> settle(Task& task, const RemoteListing& listing, const PathSet& both, Holes& holes) = 0;

  // The plan's rules for this side: whether it holds a file and a folder of
  // one name side by side, and the times its files can hold.
  virtual bool holds_file_and_folder_of_one_name() const = 0;
  virtual TimeRange kept_times() const = 0;

  // A planned upload of a path the side holds as `there` (null: none).
  virtual void plan_put(SyncUpload& /*item*/, const RemoteEntry* /*there*/) {}
  // What the side keeps of the uploads planned: before the pool `landed` is
  // null, after it the paths that came back done.
  virtual Result<void> remember_sends(const std::unordered_set<std::string>* /*landed*/) { return {}; }

  // One attempt each; the worker counts what succeeded.
  virtual Result<void> put(SyncCtx& ctx, Task& task, const SyncUpload& item) = 0;
  virtual Result<void> fetch(SyncCtx& ctx, Task& task, const SyncDownload& item) = 0;
  virtual Result<void> trash(SyncCtx& ctx, Task& task, const SyncDeleteRemote& item) = 0;
};

// A NAS folder (`path` as the pair stores it); fails for a root whose own
// name every walk leaves out ("x.part").
Result<std::unique_ptr<SyncSide>> nas_side(const std::string& path);

// A Drive folder (`root`: its id, "root" for My Drive). Creates sent and not
// yet seen on Drive are noted in `creates` (core/sync/state.hpp creates_file).
std::unique_ptr<SyncSide> drive_side(GoogleClient client, std::string root, std::filesystem::path creates,
                                     std::uint64_t chunk_mb);

// What the workers of one run share.
struct SyncCtx {
  std::filesystem::path local_root;
  // The run's local time "%Y-%m-%d_%H%M": its sub-folder in the trash folders.
  std::string stamp;
  std::shared_ptr<Task> task;
  std::unique_ptr<SyncSide> side;

  // The local root as the run found it (a worker that finds it changed
  // fails), and the folders the copies write into, each opened once below it
  // and held open; made by hold_local().
  RootId local_id;
  std::unique_ptr<NasFolders> local_folders;
  void hold_local();

  Mutex transferred_mu;
  std::unordered_set<std::string> transferred GUARDED_BY(transferred_mu);  // rels uploaded or downloaded

  // What the workers did, for the result line.
  std::atomic<std::uint64_t> uploaded{0};
  std::atomic<std::uint64_t> downloaded{0};
  std::atomic<std::uint64_t> deleted{0};

  // The local and NAS file systems written to, flushed once at the end.
  FlushTargets flush;
};

// One planned action, with up to four attempts; never fails as a whole.
void sync_item_task(const std::shared_ptr<SyncCtx>& ctx, const std::shared_ptr<Task>& task, SyncItem item,
                    std::string label);

// What the sides' actions build on (core/sync/sync_item.cpp).

// The folders of a tree a run writes into, below `root`, which must stay the
// folder `id` the run found.
std::unique_ptr<NasFolders> hold_folders(const std::filesystem::path& root, RootId id);

// The root must still be the folder the run listed: a NAS unmounted mid-run
// leaves an empty folder of the local disk in its place. An `id` of none
// asks for the failure itself.
Result<void> same_root(const std::filesystem::path& root, const std::optional<RootId>& id, bool nas);

// Where a writer of write_in_place puts its file: the folder of `rel`, open
// below the root, and the file's name and full path (for texts).
struct StageAt {
  int dir = -1;
  std::string name;
  std::filesystem::path shown;
  std::shared_ptr<const UniqueFd> held;  // `dir`, held by the run's folders
};
using StagedWrite = std::function<Result<PartFile>(const StageAt& at)>;

// Writes a file to `rel` below `root` (whose folders are `folders`) through a
// staged copy that `write` makes, which then takes the place of whatever was
// there (see sync_item.cpp).
Result<void> write_in_place(SyncCtx& ctx, NasFolders& folders, const std::filesystem::path& root,
                            const std::string& rel, bool replaces_folder, const StagedWrite& write);

// A copy between trees in either direction: `source` to `rel` below `root`,
// with its time; the task's `done` counts the bytes once the copy took its
// place.
Result<void> copy_in_place(SyncCtx& ctx, Task& task, const std::filesystem::path& source, NasFolders& folders,
                           const std::filesystem::path& root, const std::string& rel, std::int64_t mtime,
                           bool replaces_folder);

}  // namespace brimvale
