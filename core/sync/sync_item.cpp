// sync_item_task: one planned action of a Drive or NAS run.
//
// A file that replaces another is first written under a name of its own in
// the target's folder (".brimvale-{pid}-{n}.part", which no scan lists), and
// only once it is complete does the old file go to the trash and the new one
// take its name; a failed or cancelled attempt leaves the old file where it
// was.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include <fmt/format.h>

#include "core/google/folders.hpp"
#include "core/google/item.hpp"
#include "core/google/list.hpp"
#include "core/google/trash.hpp"
#include "core/google/upload.hpp"
#include "core/jobs/drive_download.hpp"
#include "core/jobs/nas_copy.hpp"
#include "core/lib/names.hpp"
#include "core/sync/run_sync.hpp"
#include "core/task/pool.hpp"
#include "platform/mutex.hpp"

namespace brimvale {

namespace fs = std::filesystem;

namespace {

// The root must still be the folder the run listed: a NAS unmounted mid-run
// leaves an empty folder of the local disk in its place. An `id` of none
// asks for the failure itself.
Result<void> same_root(const fs::path& root, const std::optional<RootId>& id, bool nas) {
  Result<RootId> now = root_id(root);
  if (id && now && *now == *id) return {};
  if (nas) return fail(fmt::format("Không mở được NAS {} — kiểm tra NAS đã gắn vào máy.", root.string()), ErrorKind::fatal);
  return fail(fmt::format("Không mở được thư mục trên máy: {}", root.string()), ErrorKind::fatal);
}

void record_transfer(SyncCtx& ctx, Task& task, const std::string& rel, std::atomic<std::uint64_t>& done) {
  {
    MutexLock lock(ctx.transferred_mu);
    ctx.transferred.insert(rel);
  }
  done.fetch_add(1);
  task.ok.fetch_add(1);
}

// Where a writer of write_in_place puts its file: the folder of `rel`, open
// below the root, and the file's name and full path (for texts).
struct StageAt {
  int dir = -1;
  std::string name;
  fs::path shown;
  std::shared_ptr<const UniqueFd> held;  // `dir`, held by the run's folders
};

// Writes a file to `rel` below `root` through a staged copy: `write(at)`
// produces the complete, closed file as a PartFile in the folder `at.dir`
// under the writer's hidden name (".brimvale-{pid}-{n}.part": made
// exclusively and never through a link, named after this process so that
// what a killed run left is told from what a running one is writing, see
// core/lib/leftovers.hpp, and numbered with every other part file of the
// process, so that no two writers ever share one), then it takes the place of
// whatever was there (which goes to the trash).
// With `replaces_folder`, a folder at `rel` (whose files the plan would all
// have deleted) first goes to the trash whole.
// The folders are taken from `folders` (opened once, held open, below a root
// that must still be the one the run listed); a failure closes them, so the
// next attempt walks from the root's path again.
template <class Write>
Result<void> write_in_place(SyncCtx& ctx, NasFolders& folders, const fs::path& root, const std::string& rel,
                            bool replaces_folder, Write write) {
  if (!rel_is_safe(rel)) return fail(Error(os_error_text(EINVAL)));
  const auto [dir_rel, leaf] = rel_dir_and_name(rel);
  auto folder = folders.open(fs::path(std::string(dir_rel)));
  if (!folder) {
    folders.forget();
    if (folder.error().error == ELOOP) return fail(through_link_error(folder.error().at));
    if (folder.error().error == ESTALE) return same_root(root, {}, &folders == ctx.nas_folders.get());
    return fail(Error(os_error_text(folder.error().error)));
  }
  const int dir = (*folder)->fd.get();
  const fs::path target = root / rel;
  auto placed = [&]() -> Result<void> {
    Result<PartFile> part =
        write(StageAt{dir, std::string(leaf), target, std::shared_ptr<const UniqueFd>(*folder, &(*folder)->fd)});
    if (!part) return fail(std::move(part.error()));
    if (struct stat st; replaces_folder && ::fstatat(dir, std::string(leaf).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                        S_ISDIR(st.st_mode)) {
      if (auto moved = move_to_trash(root, rel, ctx.stamp); !moved) return moved;  // the part goes with `part`
    }
    // From here put_in_place_at owns the staged file by its name.
    const std::string staged = part->name();
    part->keep();
    if (auto put = put_in_place_at(root, dir, rel, staged, ctx.stamp); !put) {
      ::unlinkat(dir, staged.c_str(), 0);
      return put;
    }
    return {};
  }();
  if (!placed) {
    folders.forget();
    return placed;
  }
  if (!(*folder)->noted.exchange(true)) ctx.flush.note((*folder)->path);
  return {};
}

// A NAS copy in either direction: `source` to `rel` below `root`, with its time.
Result<void> copy_in_place(SyncCtx& ctx, Task& task, const fs::path& source, NasFolders& folders,
                           const fs::path& root, const std::string& rel, std::int64_t mtime,
                           std::atomic<std::uint64_t>& done, bool replaces_folder) {
  std::uint64_t copied = 0;
  auto written = write_in_place(ctx, folders, root, rel, replaces_folder, [&](const StageAt& at) -> Result<PartFile> {
    auto staged = copy_to_part(source, NasDest{at.dir, at.name, at.shown, at.held}, "", mtime, task);
    if (!staged) return fail(std::move(staged.error()));
    // A file written to while it was read is a copy of no version of it.
    if (auto same = source_unchanged(source, *staged); !same) return fail(std::move(same.error()));
    copied = staged->copied.bytes;
    return std::move(staged->part);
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
    if (item.look_first) {
      // The create a killed run sent may have landed since the listing.
      Result<Listing> there = list_children(*ctx.client, *folder, false, task.cancel);
      if (!there) return fail(std::move(there.error()));
      for (const Item& f : there->items) {
        if (f.name == name && !f.is_folder() && f.size == file.size) {
          push_log(task, fmt::format("Tệp {} đã có trên Drive (lần đồng bộ bị ngắt trước đó đã gửi): không gửi lại",
                                     file.rel));
          record_transfer(ctx, task, file.rel, ctx.uploaded);
          return {};
        }
      }
    }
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
  return copy_in_place(ctx, task, file.path, *ctx.nas_folders, *ctx.nas_root, file.rel, file.mtime, ctx.uploaded,
                       item.replaces_folder);
}

Result<void> download(SyncCtx& ctx, Task& task, const SyncDownload& item) {
  if (ctx.client) {
    Item drive_item;
    drive_item.id = item.entry.id;
    drive_item.name = item.rel;
    drive_item.size = item.entry.size;
    if (kDriveTimes.clamp(item.entry.mtime) == item.entry.mtime) {
      drive_item.modifiedTime = rfc3339_utc(item.entry.mtime, 0);
    }
    std::uint64_t written_bytes = 0;
    auto written = write_in_place(ctx, *ctx.local_folders, ctx.local_root, item.rel, item.replaces_folder,
                                  [&](const StageAt& at) -> Result<PartFile> {
      auto got = download_to_part(*ctx.client, task, drive_item, at.dir, "", at.shown);
      if (!got) return fail(std::move(got.error()));
      written_bytes = got->bytes;
      return std::move(got->part);
    });
    if (!written) {
      task.done.fetch_sub(written_bytes);  // counted, but the file did not take its place
      return written;
    }
    record_transfer(ctx, task, item.rel, ctx.downloaded);
    return {};
  }
  return copy_in_place(ctx, task, item.entry.path, *ctx.local_folders, ctx.local_root, item.rel, item.entry.mtime,
                       ctx.downloaded, item.replaces_folder);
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
