// sync_item_task: one planned action of a Drive or NAS run, and the writes
// into a tree (the local folder, a NAS folder) that the sides' actions share.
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

#include "core/jobs/nas_copy.hpp"
#include "core/lib/names.hpp"
#include "core/sync/side.hpp"
#include "core/task/pool.hpp"
#include "platform/mutex.hpp"

namespace brimvale {

namespace fs = std::filesystem;

Result<void> same_root(const fs::path& root, const std::optional<RootId>& id, bool nas) {
  Result<RootId> now = root_id(root);
  if (id && now && *now == *id) return {};
  if (nas) return fail(nas_missing_text(root.string()), ErrorKind::fatal);
  return fail(fmt::format("Không mở được thư mục trên máy: {}", root.string()), ErrorKind::fatal);
}

std::unique_ptr<NasFolders> hold_folders(const fs::path& root, RootId id) {
  // At most this many folders of each root stay open (the least recently used goes first).
  constexpr std::size_t kHeldFolders = 64;
  return std::make_unique<NasFolders>(root, kHeldFolders, NasFolders::RootIdentity{id.dev, id.ino});
}

void SyncCtx::hold_local() { local_folders = hold_folders(local_root, local_id); }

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
Result<void> write_in_place(SyncCtx& ctx, NasFolders& folders, const fs::path& root, const std::string& rel,
                            bool replaces_folder, const StagedWrite& write) {
  if (!rel_is_safe(rel)) return fail(Error(os_error_text(EINVAL)));
  const auto [dir_rel, leaf] = rel_dir_and_name(rel);
  auto folder = folders.open(fs::path(std::string(dir_rel)));
  if (!folder) {
    folders.forget();
    if (folder.error().error == ELOOP) return fail(through_link_error(folder.error().at));
    if (folder.error().error == ESTALE) return same_root(root, {}, &folders != ctx.local_folders.get());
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

Result<void> copy_in_place(SyncCtx& ctx, Task& task, const fs::path& source, NasFolders& folders,
                           const fs::path& root, const std::string& rel, std::int64_t mtime,
                           bool replaces_folder) {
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
  return {};
}

namespace {

void record_transfer(SyncCtx& ctx, Task& task, const std::string& rel, std::atomic<std::uint64_t>& done) {
  {
    MutexLock lock(ctx.transferred_mu);
    ctx.transferred.insert(rel);
  }
  done.fetch_add(1);
  task.ok.fetch_add(1);
}

void record_deletion(SyncCtx& ctx, Task& task) {
  ctx.deleted.fetch_add(1);
  task.ok.fetch_add(1);
}

Result<void> delete_local(SyncCtx& ctx, const SyncDeleteLocal& item) {
  if (auto same = same_root(ctx.local_root, ctx.local_id, false); !same) return same;
  return move_to_trash(ctx.local_root, item.rel, ctx.stamp);
}

// One attempt at `item`, counted when it succeeds.
Result<void> attempt(SyncCtx& ctx, Task& task, const SyncItem& item) {
  SyncSide& side = *ctx.side;
  return std::visit(
      [&](const auto& it) -> Result<void> {
        using T = std::decay_t<decltype(it)>;
        if constexpr (std::is_same_v<T, SyncUpload>) {
          if (auto put = side.put(ctx, task, it); !put) return put;
          record_transfer(ctx, task, it.file.rel, ctx.uploaded);
        } else if constexpr (std::is_same_v<T, SyncDownload>) {
          if (auto fetched = side.fetch(ctx, task, it); !fetched) return fetched;
          record_transfer(ctx, task, it.rel, ctx.downloaded);
        } else if constexpr (std::is_same_v<T, SyncDeleteRemote>) {
          if (auto trashed = side.trash(ctx, task, it); !trashed) return trashed;
          record_deletion(ctx, task);
        } else {
          if (auto trashed = delete_local(ctx, it); !trashed) return trashed;
          record_deletion(ctx, task);
        }
        return {};
      },
      item);
}

}  // namespace

void sync_item_task(const std::shared_ptr<SyncCtx>& ctx, const std::shared_ptr<Task>& task, SyncItem item,
                    std::string label) {
  retry_item(task, label, [ctx, task, item = std::move(item)]() -> Result<void> { return attempt(*ctx, *task, item); });
}

}  // namespace brimvale
