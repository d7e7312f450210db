// The plan of one Drive or NAS sync run: what to do with every relative path
// of the two listings, from the pair's mode, its delete switch and the paths
// both sides held after the last run (`both`).
//
//   situation          "up"            "down"          "two"
//   local only         upload          local del(1)    local del(2), else upload
//   remote only        remote del(1)   download        remote del(2), else download
//   both, same         same            same            same
//   both, not same     upload          download        download when the remote time
//                                                      is more than 2 s newer, else upload
//   (1) when `del`; (2) when `del` and the path is in `both`.
//   Any other mode acts as "two" without its deletions.
//
// Two files are the same when their sizes are equal and their times are at
// most 2 s apart, each time taken as the nearest one both sides can hold (a
// file system stores the nearest time it can for one it cannot: a Drive time
// of 9999 lands on ext4 as 2446). Paths are compared as exact texts.
//
// A path that is a file on one side and a folder on the other: when the file
// is to be copied over and every file below the folder is to be deleted, the
// folder goes to the trash whole and the file takes its name; otherwise the
// path and what would go into the folder are left alone and reported (a
// deletion of the file where the other side now has a folder just runs).
//
// Two guards on top of that table keep a run from losing files:
//   - deletions can be held back as a whole (the run decides: a listing with
//     holes, an empty side while `both` is not, a local folder just made); a
//     held deletion does nothing, and its path stays in `both` when it was
//     there, so a later complete run still carries it out;
//   - paths that differ only in letter case across the two sides (A.jpg here,
//     a.jpg there) get no action at all: on a file system that ignores case
//     they are one file, and an upload and a download of it would race.
//
// Pure functions; any thread. One pass over the union of the paths, hash
// look-ups only (each path once on the other side and once in `both`; a large
// listing's on a few threads of the pairing's own); case folding only when
// some path is on one side alone.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/lib/scan_local.hpp"
#include "core/sync/path_table.hpp"

namespace brimvale {

// One file of the destination listing.
struct RemoteEntry {
  std::string id;              // Drive file id; empty for a NAS file
  std::filesystem::path path;  // full path of a NAS file; empty for Drive
  std::uint64_t size = 0;
  std::int64_t mtime = 0;      // Unix seconds
  std::string rel;             // the path below the destination: its key in the listing
};

// The times one side can hold, in whole Unix seconds.
struct TimeRange {
  std::int64_t first = std::numeric_limits<std::int64_t>::min();
  std::int64_t last = std::numeric_limits<std::int64_t>::max();
  std::int64_t clamp(std::int64_t t) const { return std::clamp(t, first, last); }
  TimeRange common(const TimeRange& o) const { return {std::max(first, o.first), std::min(last, o.last)}; }
  bool operator==(const TimeRange&) const = default;
};
// What Drive holds: what RFC 3339 writes, 0001-01-01T00:00:00Z to 9999-12-31T23:59:59Z.
inline constexpr TimeRange kDriveTimes{-62135596800, 253402300799};
// Times every file system the program writes to holds (1980 to 2038): only a
// time outside may have been stored as another one.
inline constexpr TimeRange kTimesEverywhere{315619200, 2147483647};

using LocalListing = PathTable<LocalFile>;
using RemoteListing = PathTable<RemoteEntry>;

struct SyncPlan {
  std::vector<std::string> uploads;
  std::vector<std::string> downloads;
  std::vector<std::string> remote_deletes;
  std::vector<std::string> local_deletes;
  // The paths of the local listing given to plan_sync, which must outlive these views.
  std::vector<std::string_view> same;
  // How many of `same` are in `both`.
  std::size_t same_in_both = 0;
  // Deletions the table asked for while deletions were held back.
  std::uint64_t held = 0;
  // Pairs of files of one size whose times differ although a time lies
  // outside kTimesEverywhere: with the sides' own ranges in the rules (and
  // not the whole range) they may be the same.
  std::size_t unsure_times = 0;
  // Paths that stay in `both` although the run does nothing with them (held
  // deletions of paths that were there).
  std::vector<std::string> kept;
  // Groups of paths that differ only in letter case across the sides, each
  // sorted; none of them gets an action.
  std::vector<std::vector<std::string>> case_clashes;
  // Files whose transfer replaces a folder of the same name on the receiving
  // side (every file below it there was to be deleted): the folder goes to
  // the trash whole, and the deletions below it are not planned on their own.
  std::unordered_set<std::string> replace_folders;
  // Paths that are a file on one side and a folder on the other where the
  // folder may not be replaced (it holds files that are not to be deleted):
  // neither the file nor what would go into the folder gets an action.
  std::vector<std::string> kind_clashes;

  std::uint64_t deletions() const { return remote_deletes.size() + local_deletes.size(); }
  bool nothing_to_do() const {
    return uploads.empty() && downloads.empty() && remote_deletes.empty() && local_deletes.empty();
  }
};

struct PlanRules {
  std::string_view mode;           // "up", "down", "two" (anything else: "two" without deletions)
  bool del = false;                // the pair's delete switch
  bool deletions_allowed = true;   // false: hold every deletion back
  bool remote_is_drive = false;    // Drive holds a file and a folder of one name side by side
  TimeRange times;                 // the times both sides can hold
};

// Equal sizes, times at most 2 s apart (no overflow for any times).
bool same_file(std::uint64_t local_size, std::int64_t local_mtime, std::uint64_t remote_size,
               std::int64_t remote_mtime);

// The Unicode case fold of `text` (ASCII by a fast path).
std::string fold_case(std::string_view text);

// Every path of the two listings once, with its entry on each side and
// whether `both` holds it: each path is looked up once on the other side and
// once in `both`. Points into the listings.
struct PairedPaths {
  struct Path {
    const LocalFile* l;    // null: not on this side
    const RemoteEntry* r;  // null: not on the destination
    bool in_both;
  };
  std::vector<Path> on_both;
  std::vector<Path> local_only;
  std::vector<Path> remote_only;
  // How many paths of `both` each side holds.
  std::size_t local_in_both = 0;
  std::size_t remote_in_both = 0;
};
PairedPaths pair_paths(const LocalListing& local, const RemoteListing& remote, const PathSet& both);

// The plan; each action list sorted by path, `same` in no particular order.
SyncPlan plan_sync(const LocalListing& local, const RemoteListing& remote, const PathSet& both,
                   const PlanRules& rules);
// The same from the listings already paired with `both` (the run looks at the
// pairing first, to decide whether deletions may go ahead).
SyncPlan plan_sync(const PairedPaths& paired, const LocalListing& local, const RemoteListing& remote,
                   const PlanRules& rules);

}  // namespace brimvale
