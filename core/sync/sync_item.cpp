// sync_item_task: one planned action of a Drive or NAS run.
//
// A file that replaces another is first written under a name of its own in
// the target's folder (".brimvale-{pid}-{n}.part", which no scan lists), and
// only once it is complete does the old file go to the trash and the new one
// take its name; a failed or cancelled attempt leaves the old file where it
// was.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include <fmt/format.h>

#include "core/google/folders.hpp"
#include "core/google/item.hpp"
#include "core/google/trash.hpp"
#include "core/google/upload.hpp"
#include "core/jobs/drive_download.hpp"
#include "core/jobs/nas_copy.hpp"
#include "core/lib/names.hpp"
#include "core/sync/run_sync.hpp"
#include "core/task/pool.hpp"

namespace brimvale {

namespace fs = std::filesystem;

namespace {

// The latest time RFC 3339 can write (9999-12-31T23:59:59Z).
constexpr std::int64_t kLastRfc3339Second = 253402300799;

// The root must still be the folder the run listed: a NAS unmounted mid-run
// leaves an empty folder of the local disk in its place.
Result<void> same_root(const fs::path& root, const RootId& id, bool nas) {
  Result<RootId> now = root_id(root);
  if (now && *now == id) return {};
  if (nas) return fail(fmt::format("Không mở được NAS {} — kiểm tra NAS đã gắn vào máy.", root.string()), ErrorKind::fatal);
  return fail(fmt::format("Không mở được thư mục trên máy: {}", root.string()), ErrorKind::fatal);
}

void remove_quietly(const fs::path& p) { ::unlink(p.c_str()); }

void record_transfer(SyncCtx& ctx, Task& task, const std::string& rel, std::atomic<std::uint64_t>& done) {
  {
    std::lock_guard lock(ctx.transferred_mu);
    ctx.transferred.insert(rel);
  }
  done.fetch_add(1);
  task.ok.fetch_add(1);
}

// Writes a file to `rel` below `root` through a staged name: `write(staged)`
// produces the complete file, then it takes the place of whatever was there
// (which goes to the trash).
// With `replaces_folder`, a folder at `rel` (whose files the plan would all
// have deleted) first goes to the trash whole.
template <class Write>
Result<void> write_in_place(SyncCtx& ctx, const fs::path& root, const std::string& rel, bool replaces_folder,
                            Write write) {
  Result<fs::path> target = prepare_path(root, rel);
  if (!target) return fail(std::move(target.error()));
  // Named after this process, so that what a killed run left is told from
  // what a running one is writing (core/lib/leftovers.hpp), and numbered
  // process-wide, so that two runs writing into one folder never share a name.
  static std::atomic<std::uint64_t> staged_count{0};
  const std::string staged = fmt::format(".brimvale-{}-{}.part", ::getpid(), staged_count.fetch_add(1));
  const fs::path folder = target->parent_path();
  const fs::path staged_path = folder / staged;
  if (auto w = write(staged_path); !w) {
    remove_quietly(staged_path);
    return w;
  }
  if (struct stat st; replaces_folder && ::lstat(target->c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    if (auto moved = move_to_trash(root, rel, ctx.stamp); !moved) {
      remove_quietly(staged_path);
      return moved;
    }
  }
  if (auto placed = put_in_place(root, rel, staged, ctx.stamp); !placed) {
    remove_quietly(staged_path);
    return placed;
  }
  ctx.flush.note(folder);
  return {};
}

// A NAS copy in either direction: `source` to `rel` below `root`, with its time.
Result<void> copy_in_place(SyncCtx& ctx, Task& task, const fs::path& source, const fs::path& root,
                           const std::string& rel, std::int64_t mtime, std::atomic<std::uint64_t>& done,
                           bool replaces_folder) {
  if (auto same = same_root(*ctx.nas_root, *ctx.nas_id, true); !same) return same;
  std::uint64_t copied = 0;
  auto written = write_in_place(ctx, root, rel, replaces_folder, [&](const fs::path& staged) -> Result<void> {
    Result<std::uint64_t> n = copy_to_nas(source, staged, mtime, task);
    if (!n) {
      remove_quietly(nas_part_path(staged));
      return fail(std::move(n.error()));
    }
    copied = *n;
    return {};
  });
  if (!written) return written;
  task.done.fetch_add(copied);
  record_transfer(ctx, task, rel, done);
  return {};
}

Result<void> upload(SyncCtx& ctx, Task& task, const SyncUpload& item) {
  const LocalFile& file = item.file;
  if (ctx.client && ctx.drive) {
    const auto [parent, name] = rel_dir_and_name(file.rel);
    Result<std::string> folder = ensure_folder_path(*ctx.drive, parent, task.cancel);
    if (!folder) return fail(std::move(folder.error()));
    std::uint64_t counted = 0;
    Result<std::string> id = upload_file(
        *ctx.client, file.path, name, *folder, item.remote_id, ctx.chunk_mb,
        [&](std::uint64_t n) {
          counted += n;
          task.done.fetch_add(n);
        },
        task.cancel);
    if (!id) {
      task.done.fetch_sub(counted);
      return fail(std::move(id.error()));
    }
    record_transfer(ctx, task, file.rel, ctx.uploaded);
    return {};
  }
  return copy_in_place(ctx, task, file.path, *ctx.nas_root, file.rel, file.mtime, ctx.uploaded, item.replaces_folder);
}

Result<void> download(SyncCtx& ctx, Task& task, const SyncDownload& item) {
  if (auto same = same_root(ctx.local_root, ctx.local_id, false); !same) return same;
  if (ctx.client) {
    Item drive_item;
    drive_item.id = item.entry.id;
    drive_item.name = item.rel;
    drive_item.size = item.entry.size;
    if (item.entry.mtime >= 0 && item.entry.mtime <= kLastRfc3339Second) {
      drive_item.modifiedTime = rfc3339_utc(item.entry.mtime, 0);
    }
    std::uint64_t written_bytes = 0;
    auto written = write_in_place(ctx, ctx.local_root, item.rel, item.replaces_folder,
                                  [&](const fs::path& staged) -> Result<void> {
      if (auto got = download_drive_file(*ctx.client, task, drive_item, staged); !got) return got;
      struct stat st;
      if (::stat(staged.c_str(), &st) == 0) written_bytes = static_cast<std::uint64_t>(st.st_size);
      return {};
    });
    if (!written) {
      task.done.fetch_sub(written_bytes);  // counted, but the file did not take its place
      return written;
    }
    record_transfer(ctx, task, item.rel, ctx.downloaded);
    return {};
  }
  return copy_in_place(ctx, task, item.entry.path, ctx.local_root, item.rel, item.entry.mtime, ctx.downloaded,
                       item.replaces_folder);
}

Result<void> delete_remote(SyncCtx& ctx, Task& task, const SyncDeleteRemote& item) {
  if (ctx.client) {
    if (auto trashed = trash_file(*ctx.client, item.entry.id, task.cancel); !trashed) return trashed;
  } else {
    if (auto same = same_root(*ctx.nas_root, *ctx.nas_id, true); !same) return same;
    if (auto moved = move_to_trash(*ctx.nas_root, item.rel, ctx.stamp); !moved) return moved;
  }
  ctx.deleted.fetch_add(1);
  task.ok.fetch_add(1);
  return {};
}

Result<void> delete_local(SyncCtx& ctx, Task& task, const SyncDeleteLocal& item) {
  if (auto same = same_root(ctx.local_root, ctx.local_id, false); !same) return same;
  if (auto moved = move_to_trash(ctx.local_root, item.rel, ctx.stamp); !moved) return moved;
  ctx.deleted.fetch_add(1);
  task.ok.fetch_add(1);
  return {};
}

}  // namespace

void sync_item_task(const std::shared_ptr<SyncCtx>& ctx, const std::shared_ptr<Task>& task, SyncItem item,
                    std::string label) {
  retry_item(task, label, [ctx, task, item = std::move(item)]() -> Result<void> {
    return std::visit(
        [&](const auto& it) -> Result<void> {
          using T = std::decay_t<decltype(it)>;
          if constexpr (std::is_same_v<T, SyncUpload>) return upload(*ctx, *task, it);
          if constexpr (std::is_same_v<T, SyncDownload>) return download(*ctx, *task, it);
          if constexpr (std::is_same_v<T, SyncDeleteRemote>) return delete_remote(*ctx, *task, it);
          if constexpr (std::is_same_v<T, SyncDeleteLocal>) return delete_local(*ctx, *task, it);
        },
        item);
  });
}

}  // namespace brimvale
