/*
 * Uploads local files to Drive with one pool worker per file: each attempt resolves the file's
 * parent folder through the shared DriveCtx, records in the task the highest folder this job made
 * (or else the file itself), skips a same-named file of equal size when asked, and otherwise
 * uploads it while feeding `done` as bytes are confirmed.
 */
#include "core/jobs/upload_drive.hpp"

#include <atomic>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "core/google/upload.hpp"
#include "core/lib/names.hpp"
#include "core/lib/unique_names.hpp"
#include "core/task/pool.hpp"

namespace brimvale {

namespace {

// The highest folder of `dir` (a path below the destination) that this job
// created, as (id, name); none when every folder of it existed before. The
// folders are known to the context already, so this asks Drive nothing.
Result<std::optional<std::pair<std::string, std::string>>> highest_made_folder(DriveCtx& drive,
                                                                              const std::string& dir,
                                                                              const CancelToken& cancel) {
  std::string prefix;
  // Walks the path from the top one piece at a time, so the first folder created here is the
  // highest one; for "a/b/c" where only b and c are new, this returns the id of "a/b" with the
  // name "b".
  for (const std::string_view piece : rel_pieces(dir)) {
    if (!prefix.empty()) prefix += '/';
    prefix += piece;
    Result<std::string> id = ensure_folder_path(drive, prefix, cancel);
    if (!id) return fail(std::move(id.error()));
    if (created_here(drive, *id)) {
      return std::optional<std::pair<std::string, std::string>>(std::in_place, std::move(*id), std::string(piece));
    }
  }
  return std::optional<std::pair<std::string, std::string>>();
}

Result<void> drive_attempt(const LocalFile& file, Task& task, const DriveUploadCtx& ctx) {
  const auto [dir_part, name_part] = rel_dir_and_name(file.rel);
  const std::string rel_dir(dir_part);    // up to the last "/", without it
  const std::string rel_name(name_part);  // after the last "/"
  const CancelToken& cancel = task.cancel;
  DriveCtx& drive = *ctx.drive;

  Result<std::string> parent = ensure_folder_path(drive, rel_dir, cancel);
  if (!parent) return fail(std::move(parent.error()));

  // Recorded before the skip test and the upload, so a made folder stays
  // in the list even when this file then fails.
  bool file_is_made = true;
  if (!rel_dir.empty()) {
    auto made = highest_made_folder(drive, rel_dir, cancel);
    if (!made) return fail(std::move(made.error()));
    if (*made) {
      add_made(task, ctx.k, (*made)->first, (*made)->second, true);
      // A new folder above the file is what gets recorded, so the file itself no longer is.
      file_is_made = false;
    }
  }

  if (ctx.skip_dup) {
    auto listing = folder_files(drive, *parent, cancel);
    if (!listing) return fail(std::move(listing.error()));
    auto it = (*listing)->find(rel_name);
    // A match needs both the same name and the same size; a same-named file of another size is
    // uploaded anew.
    if (it != (*listing)->end() && it->second.first == file.size) {
      if (file_is_made) add_made(task, ctx.k, it->second.second, rel_name, false);
      task.skip += 1;
      task.done += file.size;
      return {};
    }
  }

  // This attempt's bytes are counted apart and shared with the callback, so a failure can take
  // back exactly what it added to `done`.
  auto sent = std::make_shared<std::atomic<std::uint64_t>>(0);
  Result<std::string> id = upload_file(
      ctx.client, file.path, rel_name, *parent, std::nullopt, ctx.chunk_mb,
      [&task, sent](std::uint64_t n) {
        *sent += n;
        task.done += n;
      },
      cancel);
  if (!id) {
    // Takes back this attempt's progress, so a retry does not count the file twice.
    task.done -= sent->load();
    return fail(std::move(id.error()));
  }
  if (file_is_made) add_made(task, ctx.k, *id, rel_name, false);
  task.ok += 1;
  return {};
}

}  // namespace

void upload_to_drive(const std::string& label, const LocalFile& file, const std::shared_ptr<Task>& task,
                     const std::shared_ptr<const DriveUploadCtx>& ctx) {
  retry_item(task, label, [&file, &task, &ctx]() { return drive_attempt(file, *task, *ctx); });
}

Result<void> upload_drive_items(std::vector<LocalFile> items, GoogleClient client, const Settings& cfg,
                                const std::shared_ptr<Task>& task, const DestDrive& dest) {
  auto ctx = std::make_shared<DriveUploadCtx>();
  ctx->k = dest.k;
  // An empty destination id stands for the account's root folder.
  ctx->drive = drive_ctx_new(client, dest.id.empty() ? std::string("root") : dest.id);
  ctx->client = std::move(client);
  ctx->task = task;
  ctx->chunk_mb = cfg.chunk_mb;
  ctx->skip_dup = cfg.skip_dup;
  set_stage_owned(*task, fmt::format("Đang tải {} tệp lên Google Drive…", items.size()));
  // The context is made read-only before the workers start; each worker copies the pointer, which
  // keeps the context alive.
  std::shared_ptr<const DriveUploadCtx> shared = std::move(ctx);
  return run_pool(task, std::move(items), [shared](LocalFile file) {
    const std::string label = file.rel;
    upload_to_drive(label, file, shared->task, shared);
  });
}

}  // namespace brimvale
