#include "core/jobs/upload_job.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "core/jobs/flush_targets.hpp"
#include "core/jobs/nas_copy.hpp"
#include "core/jobs/nas_folders.hpp"
#include "core/google/client.hpp"
#include "core/jobs/upload_drive.hpp"
#include "core/jobs/upload_list.hpp"
#include "core/jobs/upload_pack.hpp"
#include "core/jobs/upload_share.hpp"
#include "core/jobs/upload_photos.hpp"
#include "core/lib/job_temp.hpp"
#include "core/lib/names.hpp"
#include "core/lib/unique_names.hpp"
#include "core/task/pool.hpp"
#include "platform/text.hpp"
#include "platform/mime.hpp"
#include "platform/os/dirs.hpp"
#include "platform/runtime/blocking.hpp"
#include "platform/text.hpp"

namespace brimvale {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPhotosPack =
    "Google Photos chỉ nhận ảnh và video, không nhận tệp nén. Hãy chọn nơi lưu là Google Drive hoặc NAS.";

struct NasCtx {
  explicit NasCtx(fs::path f) : folder(std::move(f)), folders(folder) {}
  fs::path folder;
  std::shared_ptr<Task> task;
  bool skip_dup = false;
  NasFolders folders;
  FlushTargets flush;
  std::shared_ptr<JobParts> parts;  // the part files it makes, for the sweep after a kill; may be null
};

struct NasItem {
  LocalFile file;
  fs::path target;
  bool hidden_part = false;  // its usual part name is another item's name
  fs::path dir_rel;          // the target's folder below the chosen one ("" for itself)
  std::string name;          // the target's name in it
};

// `item` with its folder and name below `folder`, which its target begins with.
NasItem placed_item(LocalFile file, fs::path target, bool hidden_part, const fs::path& folder) {
  std::string_view rel(target.native());
  rel.remove_prefix(std::min(folder.native().size(), rel.size()));
  while (rel.starts_with('/')) rel.remove_prefix(1);
  const std::size_t slash = rel.rfind('/');
  fs::path dir_rel(slash == std::string_view::npos ? std::string_view() : rel.substr(0, slash));
  std::string name(slash == std::string_view::npos ? rel : rel.substr(slash + 1));
  return NasItem{std::move(file), std::move(target), hidden_part, std::move(dir_rel), std::move(name)};
}

Result<void> nas_copy_item(const NasItem& item, NasCtx& ctx) {
  Task& task = *ctx.task;
  auto folder = ctx.folders.open(item.dir_rel);
  if (!folder) {
    if (folder.error().error == ELOOP) return fail(nas_link_error(item.target, folder.error().at));
    return fail(write_error(item.target, folder.error().error));
  }
  const int dir = (*folder)->fd.get();
  const std::string& name = item.name;
  auto staged = copy_to_part(item.file.path,
                             NasDest{dir, name, item.target, std::shared_ptr<const UniqueFd>(*folder, &(*folder)->fd)},
                             item.hidden_part ? std::string() : nas_part_name(name), item.file.mtime, task,
                             ctx.parts.get());
  if (!staged) return fail(std::move(staged.error()));
  // A file written to while it was read gives a copy of no version of it:
  // it never takes the target's name (an older copy there stays).
  if (auto same = source_unchanged(item.file.path, *staged); !same) return fail(std::move(same.error()));
  if (auto put = staged->part.publish(name); !put) return fail(publish_error(put.error(), item.target));
  if (!(*folder)->noted.exchange(true)) ctx.flush.note((*folder)->path);
  task.done += staged->copied.bytes;
  task.ok += 1;
  return {};
}

// One attempt at one NAS item (retry_item's contract).
Result<void> nas_attempt(const NasItem& item, NasCtx& ctx) {
  Task& task = *ctx.task;
  if (ctx.skip_dup) {
    // Looked up in its folder, open already (or opened now for the copy).
    struct stat st {};
    auto folder = ctx.folders.open(item.dir_rel);
    const bool there = folder ? ::fstatat((*folder)->fd.get(), item.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0
                              : ::lstat(item.target.c_str(), &st) == 0;
    if (there && S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) == item.file.size) {
      task.skip += 1;
      task.done += item.file.size;
      return {};
    }
  }
  Result<void> copied = nas_copy_item(item, ctx);
  // The next attempt opens the folders afresh from their paths.
  if (!copied) ctx.folders.forget();
  return copied;
}

Result<void> upload_nas_items(std::vector<LocalFile> items, const std::shared_ptr<JobContext>& job,
                              const std::shared_ptr<Task>& task, const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return fail(fmt::format("Không mở được thư mục NAS {} — kiểm tra NAS đã gắn vào máy (Finder › Đi › Kết nối "
                            "máy chủ / Windows: Map network drive).",
                            path));
  }
  set_stage_owned(*task, fmt::format("Đang sao chép {} tệp vào NAS…", items.size()));

  auto ctx = std::make_shared<NasCtx>(path);
  ctx->task = task;
  ctx->skip_dup = job->cfg.skip_dup;
  if (auto root = temp_root(job->cfg.temp_dir, system_temp_dir())) ctx->parts = JobParts::make(*root, task->id);
  std::vector<std::pair<std::string, std::string>> renamed;
  std::vector<bool> hidden_part;
  const std::vector<fs::path> targets = nas_targets(ctx->folder, items, &renamed, &hidden_part);
  for (const auto& [from, to] : renamed) push_log(*task, fmt::format("Trùng tên {}: lưu thành {}", from, to));

  std::vector<NasItem> work;
  work.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    work.push_back(placed_item(std::move(items[i]), targets[i], hidden_part[i], ctx->folder));
  }
  Result<void> pooled = run_pool(task, std::move(work), [ctx](NasItem item) {
    const std::string label = item.file.rel;
    retry_item(ctx->task, label, [&item, &ctx]() { return nas_attempt(item, *ctx); });
  });
  if (!pooled) return pooled;
  // What the copies wrote must be on the NAS before the job says done.
  return ctx->flush.flush();
}

}  // namespace

std::vector<fs::path> nas_targets(const fs::path& folder, const std::vector<LocalFile>& items,
                                  std::vector<std::pair<std::string, std::string>>* renamed,
                                  std::vector<bool>* hidden_part) {
  std::vector<fs::path> out;
  out.reserve(items.size());
  UniqueNames names(&nas_part_name);
  std::vector<std::string> rels;
  rels.reserve(items.size());
  for (const LocalFile& f : items) {
    const std::string& rel = rels.emplace_back(names.claim(f.rel));
    if (rel != f.rel && renamed) renamed->emplace_back(f.rel, rel);
    // Each shown component that is the lossy form of the source's own name
    // is written with the source's bytes, so the copy keeps the real name.
    // The source's components are read from the end of its path text, as
    // far as the shown path goes.
    std::vector<std::string_view> parts = rel_pieces(rel);
    std::string_view source = f.path.native();
    for (std::size_t j = parts.size(); j > 0 && !source.empty(); --j) {
      while (source.size() > 1 && source.back() == '/') source.remove_suffix(1);
      const std::size_t slash = source.rfind('/');
      const std::string_view bytes = slash == std::string_view::npos ? source : source.substr(slash + 1);
      if (bytes.empty()) break;
      std::string_view& part = parts[j - 1];
      if (bytes != part && utf8_lossy(bytes) == part) part = bytes;
      source = slash == std::string_view::npos ? std::string_view() : source.substr(0, slash);
    }
    std::string target = folder.native();
    for (std::string_view p : parts) {
      if (!target.empty() && target.back() != '/') target += '/';
      target += p;
    }
    out.emplace_back(std::move(target));
  }
  if (hidden_part) {
    hidden_part->clear();
    for (const std::string& rel : rels) hidden_part->push_back(names.part_taken(rel));
  }
  return out;
}

std::string upload_summary(std::uint64_t ok, std::uint64_t done, std::uint64_t skip, bool photos) {
  std::string skipped;
  if (skip != 0) {
    skipped = fmt::format(" · bỏ qua {} tệp {}", skip, photos ? "không phải ảnh/video hoặc đã gửi" : "đã có");
  }
  return fmt::format("Xong: {} tệp ({}){}", ok, human_size(done), skipped);
}

Result<std::string> upload_items(std::vector<LocalFile> items, const std::shared_ptr<JobContext>& ctx,
                                 const std::shared_ptr<Task>& task, const Dest& dest) {
  std::uint64_t total = 0;
  for (const LocalFile& f : items) total += f.size;
  task->total = total;
  task->done = 0;
  task->files = items.size();

  Result<void> sent;
  if (const auto* d = std::get_if<DestDrive>(&dest)) {
    sent = upload_drive_items(std::move(items), google_client_new(ctx->google, d->k), ctx->cfg, task,
                              *d);
  } else if (const auto* p = std::get_if<DestPhotos>(&dest)) {
    sent = upload_photos_items(std::move(items), google_client_new(ctx->google, p->k), task, *p);
  } else {
    sent = upload_nas_items(std::move(items), ctx, task, std::get<DestNas>(dest).path);
  }
  if (!sent) return fail(std::move(sent.error()));
  return upload_summary(task->ok.load(), task->done.load(), task->skip.load(),
                        std::holds_alternative<DestPhotos>(dest));
}

Result<std::string> run_upload_job(const UpReq& rq, const std::shared_ptr<JobContext>& ctx,
                                   const std::shared_ptr<Task>& task) {
  const Settings cfg = ctx->cfg;
  if (rq.paths.empty()) return fail("Chưa chọn tệp hoặc thư mục.");
  set_stage(*task, "Đang đọc danh sách tệp…");
  std::vector<UnlistedPath> unlisted;
  auto listing = spawn_blocking("list_upload_files", [paths = rq.paths, keep = cfg.keep_tree, cancel = task->cancel,
                                                      &unlisted] {
                   return list_upload_files(paths, keep, &cancel, &unlisted);
                 }).wait(CancelToken());
  if (!listing) return fail(std::move(listing.error()));
  if (!*listing) return fail(std::move(listing->error()));
  // What could not be read is not sent: each is one failed item, so the task
  // ends with the warning of a partial failure.
  for (const UnlistedPath& u : unlisted) push_error(*task, u.rel, u.error);
  std::vector<LocalFile> items = std::move(**listing);
  if (items.empty()) return fail("Không có tệp nào trong mục đã chọn.");

  // The pack step's folder goes with everything in it on every way out.
  std::optional<JobTempFolder> tmp;
  if (rq.pack) {
    if (std::holds_alternative<DestPhotos>(rq.dest)) return fail(std::string(kPhotosPack));
    auto root = temp_root(cfg.temp_dir, system_temp_dir());
    if (!root) return fail(std::move(root.error()));
    auto made = JobTempFolder::make(*root, "t", task->id, ::getpid());
    if (!made) return fail(std::move(made.error()));
    tmp.emplace(std::move(*made));
    auto packed = run_pack_job(task, cfg, items, rq.paths, *rq.pack, tmp->path());
    if (!packed) return fail(std::move(packed.error()));
    items = std::move(*packed);
  }
  Result<std::string> sent = upload_items(std::move(items), ctx, task, rq.dest);
  tmp.reset();
  if (!sent) return sent;
  if (!rq.share.empty() && std::holds_alternative<DestDrive>(rq.dest)) {
    return fmt::format("{} · {}", *sent, share_made_items(ctx->google, task, rq.share));
  }
  return sent;
}

JobBody upload_job_body(UpReq rq) {
  return [rq = std::move(rq)](const std::shared_ptr<JobContext>& ctx, const std::shared_ptr<Task>& task) {
    return run_upload_job(rq, ctx, task);
  };
}

}  // namespace brimvale
