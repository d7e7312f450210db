// The NAS side of a sync run: a folder of a mounted share, walked and written
// like the local folder.
//
// A share that is not mounted leaves its mount-point folder behind, so the
// side is judged by the file system it lies on (core/sync/root_fs.hpp) and,
// without one on record, by an empty folder that is no mount point while
// `both` is not empty; the workers check that the root is still the folder
// the run listed.
#include <fmt/format.h>

#include "core/sync/root_fs.hpp"
#include "core/sync/side.hpp"
#include "platform/runtime/blocking.hpp"

namespace brimvale {

namespace fs = std::filesystem;

namespace {

// The walk's records become entries as they join its list: one list of the
// tree, not a second to convert. `path` is empty (the actions join it).
KeyedScan<RemoteListing> scan_nas(const fs::path& root, const CancelToken& cancel) {
  TreeScan<RemoteEntry> scanned = scan_tree_as<RemoteEntry>(root, &cancel, false, [](LocalFile&& f) {
    return RemoteEntry{std::string(), std::move(f.path), f.size, f.mtime, std::move(f.rel)};
  });
  return {RemoteListing(std::move(scanned.files)), std::move(scanned.gaps), scanned.cancelled};
}

class NasSide final : public SyncSide {
 public:
  NasSide(fs::path root, std::string text) : root_(std::move(root)), text_(std::move(text)) {}

  Result<std::string> open(Task& task, std::string_view recorded) override {
    Result<RootId> id = root_id(root_);
    if (!id) return fail(nas_missing_text(text_));
    std::string now = file_system_of(root_);
    if (root_moved(recorded, now)) return fail(nas_missing_text(text_));
    id_ = *id;
    recorded_ = !recorded.empty();
    scan_ = spawn_blocking("scan_local", [root = root_, cancel = task.cancel] { return scan_nas(root, cancel); });
    return now;
  }

  Result<RemoteListing> list(Task&, Holes&) override {
    Result<KeyedScan<RemoteListing>> scanned = scan_.wait(CancelToken());
    if (!scanned) return fail(std::move(scanned.error()));
    if (scanned->cancelled) return fail_cancelled();
    gaps_ = std::move(scanned->gaps);
    return std::move(scanned->files);
  }

  Result<void> settle(Task& task, const RemoteListing& listing, const PathSet& both, Holes& holes) override {
    // An unmounted share leaves its empty mount-point folder behind. Once
    // the file system is on record, open() has made that test, and an
    // emptied folder on the same share is only an empty side.
    if (!recorded_ && listing.empty() && !both.empty() && !is_mount_point(root_)) {
      return fail(nas_missing_text(text_));
    }
    log_not_utf8(task, gaps_, "trên NAS");
    note_scan_gaps(holes, gaps_, "trên NAS");
    folders_ = hold_folders(root_, id_);
    return {};
  }

  bool holds_file_and_folder_of_one_name() const override { return false; }
  TimeRange kept_times() const override { return kept_time_range(root_); }

  Result<void> put(SyncCtx& ctx, Task& task, const SyncUpload& item) override {
    const LocalFile& file = item.file;
    return copy_in_place(ctx, task, file.path, *folders_, root_, file.rel, file.mtime, item.replaces_folder);
  }

  Result<void> fetch(SyncCtx& ctx, Task& task, const SyncDownload& item) override {
    const fs::path source = item.entry.path.empty() ? root_ / item.rel : item.entry.path;
    return copy_in_place(ctx, task, source, *ctx.local_folders, ctx.local_root, item.rel, item.entry.mtime,
                         item.replaces_folder);
  }

  Result<void> trash(SyncCtx& ctx, Task&, const SyncDeleteRemote& item) override {
    if (auto same = same_root(root_, id_, true); !same) return same;
    return move_to_trash(root_, item.rel, ctx.stamp);
  }

 private:
  const fs::path root_;
  const std::string text_;  // the path as the pair stores it
  RootId id_;
  bool recorded_ = false;   // the state had the file system of the root
  BlockingJob<KeyedScan<RemoteListing>> scan_;
  ScanGaps gaps_;
  std::unique_ptr<NasFolders> folders_;
};

}  // namespace

Result<std::unique_ptr<SyncSide>> nas_side(const std::string& path) {
  if (root_name_is_junk(path)) return fail(junk_root_text(path));
  return std::make_unique<NasSide>(fs::path(path), path);
}

}  // namespace brimvale
