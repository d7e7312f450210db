// The Photos branch of a sync run: the local photos and videos not sent
// before go to Google Photos, in the library or an album, in batches of at
// most 50 in the run's numbering order, and the state's `sent` list learns
// which of them Google created.
//
//   run_photos_sync     the branch: the selection by media_key (sorted by
//                       sort_entries, numbered from 0), the album, the pool of
//                       sync_photo_task workers, what they left in slices of
//                       50, then `sent` trimmed and the state written
//   sync_photo_task     one file: its bytes for an upload token (retry_item),
//                       the token into the run table (core/jobs/run_table.hpp),
//                       a complete run of 50 sent at once
//   sync_add_to_photos  one batch: `ok` counts what Google created, and the key
//                       of each created entry goes to `new_sent`
//
// What a run keeps whatever happens, so that nothing is sent twice:
//   - the key of every entry Google created, also from a batch it accepted
//     only in part (the refused ones count as new next time);
//   - `sent` and `album` are written after the pool also when the run was
//     cancelled (its result is still "Đã huỷ"; `both` is written as read);
//   - a new album's id is written as soon as the album exists;
//   - past kSentKeys keys, the keys dropped first are those of files that
//     are no longer there as they were (oldest first); a key of a file
//     present and unchanged is never dropped.
//
// Threads: run_photos_sync runs on the job's thread and blocks until its pool
// ends; the workers run on the workers pool and share the PhotoSyncCtx. The
// run table's lock is held through the batch requests, so they go out one at
// a time in index order.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/google/client.hpp"
#include "core/jobs/run_table.hpp"
#include "core/lib/dest.hpp"
#include "core/lib/scan_local.hpp"
#include "core/sync/plan.hpp"
#include "core/sync/state.hpp"
#include "core/task/task.hpp"
#include "platform/error.hpp"
#include "platform/runtime/cancel.hpp"
#include "platform/mutex.hpp"

namespace brimvale {

// The most keys `sent` keeps when older keys can go.
inline constexpr std::size_t kSentKeys = 200000;

// "{rel}|{size}|{mtime}": what `sent` remembers of a file sent to Photos.
std::string media_key(const LocalFile& f);

// One uploaded file waiting for its media item.
struct PendingMedia {
  std::string token;      // from upload_bytes
  std::string file_name;  // the name after the last "/" of `rel`, as Photos shows it
  std::string key;        // media_key of the file
};

// What the Photos workers of one run share.
struct PhotoSyncCtx {
  GoogleClient client;
  std::optional<std::string> album;  // none: the library only
  std::shared_ptr<Task> task;
  Mutex new_sent_mu;
  std::vector<std::string> new_sent GUARDED_BY(new_sent_mu);  // keys of the items created in this run
  RunTable<PendingMedia> tokens;
};

// One batch request (at most 50 entries). Counts the created items in `ok`
// and appends the key of each created entry to `ctx.new_sent`, in batch
// order. A failed request is one error line "Thêm ảnh vào Google Photos: …";
// nothing is counted or sent once `cancel` has fired.
void sync_add_to_photos(std::vector<PendingMedia> batch, PhotoSyncCtx& ctx, const CancelToken& cancel);

// One numbered file of the run; reports only through the task.
void sync_photo_task(const std::string& label, std::uint64_t index, const LocalFile& file,
                     const std::shared_ptr<PhotoSyncCtx>& ctx);

// Keeps `sent` within `cap` keys by dropping, oldest first, keys that are not
// in `live` (the keys of the files as they are now) and repeats of a later
// key. Keys in `live` are never dropped, so `sent` may stay above `cap`.
void trim_sent(std::vector<std::string>& sent, const std::unordered_set<std::string>& live,
               std::size_t cap = kSentKeys);

struct PhotosRunInput {
  GoogleClient client;
  std::shared_ptr<Task> task;
  DestPhotos dest;
  const LocalListing* local = nullptr;
  State state;  // as the run read it
  // Writes the pair's state file; fails with the text the run fails with.
  std::function<Result<void>(const State&)> save;
};

// The branch (see above). Returns "Đã đưa {ok} ảnh / video lên Google Photos",
// or "Đã đồng bộ, không có ảnh / video mới." without writing anything; fails
// with the album's creation error, "Đã huỷ", or the state write's error.
Result<std::string> run_photos_sync(PhotosRunInput in);

}  // namespace brimvale
