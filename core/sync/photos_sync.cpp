#include "core/sync/photos_sync.hpp"

#include <algorithm>
#include <atomic>
#include <string_view>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "core/google/albums.hpp"
#include "core/google/photos_media.hpp"
#include "core/lib/names.hpp"
#include "core/pack/natural_order.hpp"
#include "core/task/pool.hpp"
#include "platform/text.hpp"
#include "platform/mutex.hpp"

namespace brimvale {

namespace {

struct PhotoWork {
  std::uint64_t index = 0;
  LocalFile file;
};

// The most albums the listing reads (40 pages of 50): an album not among
// that many may still be there.
constexpr std::size_t kAlbumsListed = 2000;

// False only when the listing of the program's albums was read whole and
// `id` is not in it (the user deleted the album in Google Photos).
bool album_still_there(const GoogleClient& client, const std::string& id) {
  Result<std::vector<Album>> listed = albums(client, CancelToken());
  if (!listed || listed->size() >= kAlbumsListed) return true;
  return std::any_of(listed->begin(), listed->end(), [&](const Album& a) { return a.id == id; });
}

// The album the run adds to, written into the state at once when it is new.
Result<std::optional<std::string>> choose_album(const PhotosRunInput& in, State& state) {
  if (!in.dest.album.empty()) return std::optional<std::string>(in.dest.album);
  const std::string_view title = trim_white_space(in.dest.title);
  if (title.empty()) return std::optional<std::string>();
  if (!state.album.empty()) {
    // A deleted album refuses every batch ("Invalid album ID"): it is made
    // anew, once, instead of failing every later run.
    if (album_still_there(in.client, state.album)) return std::optional<std::string>(state.album);
    push_log(*in.task, fmt::format("Album \"{}\" không còn trên Google Photos: tạo album mới", title));
  }
  Result<std::string> made = create_album(in.client, title, CancelToken());
  if (!made) return fail(std::move(made.error()));
  state.album = std::move(*made);
  // Stored now: a run that fails or is cancelled later must not leave the
  // next one to make a second album.
  if (auto saved = in.save(state); !saved) return fail(std::move(saved.error()));
  return std::optional<std::string>(state.album);
}

}  // namespace

// A time before 1970 is written as 0, as the keys of files sent before the
// scan gave such times were: those files are not sent again.
std::string media_key(const LocalFile& f) {
  return fmt::format("{}|{}|{}", f.rel, f.size, std::max<std::int64_t>(0, f.mtime));
}

void sync_add_to_photos(std::vector<PendingMedia> batch, PhotoSyncCtx& ctx, const CancelToken& cancel) {
  if (batch.empty() || cancel.cancelled()) return;
  std::vector<NewMediaItem> items;
  items.reserve(batch.size());
  for (const PendingMedia& m : batch) items.push_back({m.token, m.file_name});
  Result<BatchCreateResult> made = batch_create_items(ctx.client, ctx.album, items, cancel);
  if (!made) {
    if (!cancel.cancelled()) push_error(*ctx.task, "Thêm ảnh vào Google Photos", made.error());
    return;
  }
  // Keys of exactly the entries Google created: a refused one is new next time.
  std::vector<std::string> created;
  for (std::size_t i = 0; i < batch.size() && i < made->entries.size(); ++i) {
    if (made->entries[i].created) created.push_back(std::move(batch[i].key));
  }
  ctx.task->ok += created.size();
  MutexLock lock(ctx.new_sent_mu);
  ctx.new_sent.insert(ctx.new_sent.end(), std::make_move_iterator(created.begin()),
                      std::make_move_iterator(created.end()));
}

void sync_photo_task(const std::string& label, std::uint64_t index, const LocalFile& file,
                     const std::shared_ptr<PhotoSyncCtx>& ctx) {
  const std::shared_ptr<Task>& task = ctx->task;
  retry_item(task, label, [&]() -> Result<void> {
    std::atomic<std::uint64_t> bytes{0};
    Result<std::string> token = upload_bytes(ctx->client, file.path, bytes, task->cancel);
    if (!token) return fail(std::move(token.error()));
    task->done += bytes.load();
    ctx->tokens.put(index, PendingMedia{std::move(*token), std::string(rel_file_name(file.rel)), media_key(file)},
                    [&](std::vector<PendingMedia> run) { sync_add_to_photos(std::move(run), *ctx, task->cancel); });
    return {};
  });
}

void trim_sent(std::vector<std::string>& sent, const std::unordered_set<std::string>& live, std::size_t cap) {
  if (sent.size() <= cap) return;
  std::size_t excess = sent.size() - cap;
  std::unordered_map<std::string_view, std::size_t> later;  // occurrences from here on
  for (const std::string& k : sent) ++later[k];
  std::vector<std::string> kept;
  kept.reserve(cap);
  for (std::string& k : sent) {
    std::size_t& left = later[k];
    --left;
    const bool droppable = left > 0 || !live.contains(k);
    if (excess > 0 && droppable) {
      --excess;
      continue;
    }
    kept.push_back(std::move(k));
  }
  sent = std::move(kept);
}

Result<std::string> run_photos_sync(PhotosRunInput in) {
  Task& task = *in.task;
  State state = std::move(in.state);

  // 1. The selection: media whose key `sent` does not hold, in entry order.
  std::vector<LocalFile> media;
  {
    const std::unordered_set<std::string> sent(state.sent.begin(), state.sent.end());
    for (const LocalFile& f : *in.local) {
      if (is_media(f.path) && !sent.contains(media_key(f))) media.push_back(f);
    }
  }
  if (media.empty()) return std::string("Đã đồng bộ, không có ảnh / video mới.");
  sort_entries(media);

  // 2. The album.
  Result<std::optional<std::string>> album = choose_album(in, state);
  if (!album) return fail(std::move(album.error()));

  // 3. Counters and stage.
  std::uint64_t total = 0;
  for (const LocalFile& f : media) total += f.size;
  task.total.store(total);
  task.files.store(media.size());
  set_stage_owned(task, fmt::format("Đang đưa {} ảnh / video mới lên Google Photos…", media.size()));

  // 4. The workers.
  auto ctx = std::make_shared<PhotoSyncCtx>();
  ctx->client = std::move(in.client);
  ctx->album = std::move(*album);
  ctx->task = in.task;
  std::vector<PhotoWork> work;
  work.reserve(media.size());
  for (std::size_t i = 0; i < media.size(); ++i) work.push_back({i, std::move(media[i])});
  media.clear();
  Result<void> pooled = run_pool(in.task, std::move(work), [ctx](PhotoWork item) {
    const std::string label = item.file.rel;
    sync_photo_task(label, item.index, item.file, ctx);
  });

  // 5. What no worker could send (a run holding a failed file, the last
  // short run), in slices of 50 by position, not interrupted once begun.
  // After a cancellation the tokens are dropped.
  if (pooled) {
    for_each_slice(ctx->tokens.take_all(), kBatchRun,
                   [&](std::vector<PendingMedia> slice) { sync_add_to_photos(std::move(slice), *ctx, CancelToken()); });
  }

  // 6. The sent list, kept also after a cancellation.
  {
    MutexLock lock(ctx->new_sent_mu);
    state.sent.insert(state.sent.end(), std::make_move_iterator(ctx->new_sent.begin()),
                      std::make_move_iterator(ctx->new_sent.end()));
    ctx->new_sent.clear();
  }
  if (state.sent.size() > kSentKeys) {
    std::unordered_set<std::string> live;
    live.reserve(in.local->size());
    for (const LocalFile& f : *in.local) live.insert(media_key(f));
    trim_sent(state.sent, live);
  }

  // 7. The end.
  if (auto saved = in.save(state); !saved) return fail(std::move(saved.error()));
  if (!pooled) return fail(std::move(pooled.error()));
  return fmt::format("Đã đưa {} ảnh / video lên Google Photos", task.ok.load());
}

}  // namespace brimvale
