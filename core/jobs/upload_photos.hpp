// The upload's Photos branch: photos and videos into Google Photos, in the
// library or an album, in batches of at most 50 in the selection's order.
//
//   upload_photos_items     the branch: the media split (the rest skipped with
//                           one log line), the album (a non-blank title makes a
//                           new one, else the chosen album, else the library),
//                           the numbering in sort_entries order, the pool, then
//                           what the workers left, in slices of 50
//   upload_to_photos        one file: its bytes streamed from disk for an
//                           upload token (retry_item), the token into the run
//                           table, a complete run of 50 sent at once
//   add_to_photos_library   one batch: `ok` counts what Google created, `err`
//                           what it refused (one log line), or the whole batch
//                           and one error line when the request failed
//
// Counting: `done` grows by a file's size once its bytes were accepted; a file
// counts in `ok` only when a batch created its media item. Nothing is sent
// after a cancellation.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/google/client.hpp"
#include "core/google/photos_media.hpp"
#include "core/jobs/run_table.hpp"
#include "core/lib/dest.hpp"
#include "core/lib/scan_local.hpp"
#include "core/task/task.hpp"
#include "platform/error.hpp"

namespace brimvale {

// What the Photos workers of one upload share.
struct PhotosUploadCtx {
  GoogleClient client;
  std::optional<std::string> album;  // none: the library only
  std::shared_ptr<RunTable<NewMediaItem>> tokens;
  std::shared_ptr<Task> task;
};

// Sends the media among `items` (see above). Errors: "Không có ảnh hoặc video
// nào để tải lên Google Photos.", the album's creation failing, or "Đã huỷ".
Result<void> upload_photos_items(std::vector<LocalFile> items, GoogleClient client,
                                 const std::shared_ptr<Task>& task, const DestPhotos& dest);

// One numbered media file (see above); reports only through the task.
void upload_to_photos(const std::string& label, std::uint64_t index, const LocalFile& file,
                      const std::shared_ptr<Task>& task, const std::shared_ptr<const PhotosUploadCtx>& ctx);

// One batch request and its counting (see above). Returns what Google said of
// each entry, or nothing when the request failed or was not sent because the
// task was cancelled (then nothing is counted).
std::optional<BatchCreateResult> add_to_photos_library(const GoogleClient& client, Task& task,
                                                       const std::vector<NewMediaItem>& items,
                                                       const std::optional<std::string>& album,
                                                       const CancelToken& cancel);

}  // namespace brimvale
