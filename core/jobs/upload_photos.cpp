/*
 * Sends media files to Google Photos in two phases: first the bytes, then library entries in
 * batches. upload_photos_items drops non-media files, creates or picks an album, sorts the media,
 * and runs one pooled worker per file. Each worker uploads its bytes under retry_item and puts the
 * returned token at its index in a RunTable. The table's callback passes a run of tokens to
 * add_to_photos_library. Tokens still in the table after the pool ends are sent in slices of
 * kBatchRun. The Task's ok, err, skip, done and total counters record the outcome.
 */
#include "core/jobs/upload_photos.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/google/albums.hpp"
#include "core/lib/names.hpp"
#include "core/pack/natural_order.hpp"
#include "core/task/pool.hpp"
#include "platform/text.hpp"

namespace brimvale {

namespace {

// index is the file's position after sort_entries, used as the key its token is put under.
struct PhotoItem {
  std::uint64_t index = 0;
  LocalFile file;
};

}  // namespace

std::optional<BatchCreateResult> add_to_photos_library(const GoogleClient& client, Task& task,
                                                       const std::vector<NewMediaItem>& items,
                                                       const std::optional<std::string>& album,
                                                       const CancelToken& cancel) {
  if (cancel.cancelled()) return std::nullopt;
  const std::uint64_t n = items.size();
  Result<BatchCreateResult> made = batch_create_items(client, album, items, cancel);
  if (!made) {
    // A failure after cancellation touches no counter and reports nothing.
    if (cancel.cancelled()) return std::nullopt;
    // push_error counts one of the n.
    task.err += n > 0 ? n - 1 : 0;
    push_error(task, fmt::format("Thêm {} ảnh vào thư viện", n), made.error());
    return std::nullopt;
  }
  // accepted is capped at n so that n - created cannot wrap. With n = 10 and accepted 8, ok gains
  // 8 and err gains 2.
  const std::uint64_t created = std::min(made->accepted, n);
  task.ok += created;
  if (created < n) {
    task.err += n - created;
    push_log(task, fmt::format("Google Photos không nhận {} tệp (định dạng không hỗ trợ?)", n - created));
  }
  return std::move(*made);
}

void upload_to_photos(const std::string& label, std::uint64_t index, const LocalFile& file,
                      const std::shared_ptr<Task>& task, const std::shared_ptr<const PhotosUploadCtx>& ctx) {
  retry_item(task, label, [&]() -> Result<void> {
    std::atomic<std::uint64_t> bytes{0};
    Result<std::string> token = upload_bytes(ctx->client, file.path, bytes, task->cancel);
    if (!token) return fail(std::move(token.error()));
    // done grows only after a successful upload, by what upload_bytes counted; a failed attempt
    // adds nothing.
    task->done += bytes.load();
    ctx->tokens->put(index, NewMediaItem{std::move(*token), std::string(rel_file_name(file.rel))},
                     [&](std::vector<NewMediaItem> run) {
                       add_to_photos_library(ctx->client, *task, run, ctx->album, task->cancel);
                     });
    return {};
  });
}

Result<void> upload_photos_items(std::vector<LocalFile> items, GoogleClient client,
                                 const std::shared_ptr<Task>& task, const DestPhotos& dest) {
  std::vector<LocalFile> media;
  std::uint64_t rest = 0, rest_bytes = 0;
  for (LocalFile& f : items) {
    if (is_media(f.path)) {
      media.push_back(std::move(f));
    } else {
      ++rest;
      rest_bytes += f.size;
    }
  }
  if (rest != 0) {
    task->skip += rest;
    push_log(*task, fmt::format("Bỏ qua {} tệp không phải ảnh / video (Google Photos chỉ nhận ảnh, video)", rest));
    // upload_items set total from all items, so the skipped bytes come off it and the bar can
    // still reach the end.
    task->total -= rest_bytes;
  }
  if (media.empty()) return fail("Không có ảnh hoặc video nào để tải lên Google Photos.");

  auto ctx = std::make_shared<PhotosUploadCtx>();
  const std::string_view title = trim_white_space(dest.title);
  // A new album title takes precedence over a chosen album id. With neither, ctx->album stays
  // empty.
  if (!title.empty()) {
    set_stage_owned(*task, fmt::format("Đang tạo album “{}”…", dest.title));
    Result<std::string> album = create_album(client, title, task->cancel);
    if (!album) return fail(std::move(album.error()));
    ctx->album = std::move(*album);
  } else if (!dest.album.empty()) {
    ctx->album = dest.album;
  }
  set_stage_owned(*task, fmt::format("Đang tải {} ảnh / video lên Google Photos…", media.size()));

  // Sorting comes before indexing, so the indices follow the sorted order.
  sort_entries(media);
  std::vector<PhotoItem> work;
  work.reserve(media.size());
  for (std::size_t i = 0; i < media.size(); ++i) work.push_back({i, std::move(media[i])});

  ctx->client = std::move(client);
  ctx->tokens = std::make_shared<RunTable<NewMediaItem>>();
  ctx->task = task;
  // Workers get a const view of the context; only the token table inside it is changed through its
  // own calls.
  std::shared_ptr<const PhotosUploadCtx> shared = ctx;
  Result<void> pooled = run_pool(task, std::move(work), [shared](PhotoItem item) {
    const std::string label = item.file.rel;
    upload_to_photos(label, item.index, item.file, shared->task, shared);
  });
  if (!pooled) return pooled;
  // What no worker could send (runs with a failed file, the last short run)
  // goes now, run to its end even if the task is cancelled meanwhile.
  for_each_slice(shared->tokens->take_all(), kBatchRun, [&](std::vector<NewMediaItem> slice) {
    add_to_photos_library(shared->client, *task, slice, shared->album, CancelToken());
  });
  return {};
}

}  // namespace brimvale
