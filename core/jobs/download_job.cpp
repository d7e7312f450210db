#include "core/jobs/download_job.hpp"

#include <unistd.h>

#include <ctime>
#include <limits>
#include <mutex>
#include <set>
#include <unordered_set>

#include <fmt/format.h>

#include "core/google/export.hpp"
#include "core/google/list.hpp"
#include "core/google/meta.hpp"
#include "core/jobs/download_bundle.hpp"
#include "core/jobs/download_pool.hpp"
#include "core/jobs/drive_download.hpp"
#include "core/lib/job_temp.hpp"
#include "core/lib/names.hpp"
#include "core/lib/unique_names.hpp"
#include "core/task/runner.hpp"
#include "platform/text.hpp"

namespace brimvale {

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kMiB = 1 << 20;

struct Entry {
  Item item;
  std::string rel;
};

// Steps 4 and 5: the picks, then depth-first through the folders (last in,
// first out), into the files to fetch in the order they are found.
Result<std::vector<DlFile>> expand(const DlReq& rq, const GoogleClient& client, const std::shared_ptr<Task>& task) {
  std::vector<Entry> work;
  for (const DlPick& pick : rq.items) {
    if (pick.id.empty()) return fail(fmt::format("Mục \"{}\" không có mã tệp trên Drive.", pick.name));
    Item rec;
    bool looked_up = false;
    if (pick.mime.empty()) {
      auto got = get_file(client, pick.id, task->cancel);
      if (!got) return fail(std::move(got.error()));
      rec = std::move(*got);
      looked_up = true;
    } else {
      rec.id = pick.id;
      rec.name = pick.name;
      rec.mimeType = pick.mime;
    }
    if (!rec.is_folder() && !(looked_up && rec.size == 0)) {
      // The page's record lacks the size and time; a failure keeps it as it is.
      if (auto got = get_file(client, pick.id, task->cancel)) rec = std::move(*got);
    }
    std::string rel = sanitize_name(rec.name);
    work.push_back({std::move(rec), std::move(rel)});
  }

  std::vector<DlFile> files;
  // A folder Drive lists inside itself, or two inside each other, would be
  // read again and again without end: each folder is read once.
  std::unordered_set<std::string> folders_met;
  while (!work.empty()) {
    Entry e = std::move(work.back());
    work.pop_back();
    if (auto ok = task_checkpoint(*task); !ok) return fail(std::move(ok.error()));
    if (e.item.is_folder()) {
      if (!folders_met.insert(e.item.id).second) {
        push_log(*task, fmt::format("Bỏ qua {} trên Drive: thư mục đã gặp ở chỗ khác", e.rel));
        continue;
      }
      // No log line: one a folder would flood the log.
      set_stage_quiet(*task, fmt::format("Đang đọc thư mục {}…", e.rel));
      auto listing = list_children(client, e.item.id, false, task->cancel);
      if (!listing) return fail(std::move(listing.error()));
      if (listing->cut) {
        push_log(*task, fmt::format("Thư mục {} có hơn {} mục; chỉ tải {} mục đầu", e.rel, kChildrenLimit,
                                    kChildrenLimit));
      }
      for (Item& child : listing->items) {
        std::string rel = fmt::format("{}/{}", e.rel, sanitize_name(child.name));
        work.push_back({std::move(child), std::move(rel)});
      }
      continue;
    }
    if (is_unexportable(e.item.mimeType)) {
      push_log(*task, fmt::format("Bỏ qua {} (loại tệp Google không tải về được)", e.rel));
      continue;
    }
    if (auto ex = export_type(e.item.mimeType)) {
      const std::string dot_ext = fmt::format(".{}", ex->ext);
      if (!to_lower_unicode(e.rel).ends_with(dot_ext)) e.rel += dot_ext;
    }
    files.push_back({std::move(e.item), std::move(e.rel)});
  }
  return files;
}

// Names the file system takes, unique within the job (letter case aside); the
// archive's own name is taken first. The same file reached twice at the same
// place is fetched once. Where the files are written under their names (all
// but the ZIP bundle of everything, whose files go to the temporary folder
// under names of their own), no name may be another file's part name.
std::vector<DlFile> make_names_unique(std::vector<DlFile> files, const std::string& reserved, bool part_names,
                                      Task& task) {
  UniqueNames names(part_names ? &download_part_name : nullptr);
  if (!reserved.empty()) names.reserve(reserved);
  std::set<std::pair<std::string, std::string>> seen;  // (id, rel)
  std::vector<DlFile> out;
  out.reserve(files.size());
  for (DlFile& f : files) {
    std::string rel = fit_rel_path(f.rel);
    if (!seen.emplace(f.item.id, rel).second) continue;
    std::string unique = names.claim(rel);
    if (unique != rel) push_log(task, fmt::format("Trùng tên {}: lưu thành {}", rel, unique));
    f.rel = std::move(unique);
    out.push_back(std::move(f));
  }
  if (part_names) {
    for (DlFile& f : out) f.hidden_part = names.part_taken(f.rel);
  }
  return out;
}

}  // namespace

std::string default_archive_name(const Clock& clock) { return local_time_text(clock.wall_now(), "%Y%m%d-%H%M"); }

fs::path join_path(const fs::path& folder, std::string name) { return folder / std::move(name); }

std::uint64_t listed_bytes(const std::vector<DlFile>& files) {
  std::uint64_t total = 0;
  for (const DlFile& f : files) {
    total = f.item.size > std::numeric_limits<std::uint64_t>::max() - total ? std::numeric_limits<std::uint64_t>::max()
                                                                           : total + f.item.size;
  }
  return total;
}

std::uint64_t bundle_threshold(std::uint64_t small_mb) {
  const std::uint64_t mb = std::max<std::uint64_t>(small_mb, 1);
  if (mb > std::numeric_limits<std::uint64_t>::max() / kMiB) return std::numeric_limits<std::uint64_t>::max();
  return mb * kMiB;
}

Result<std::string> run_download_job(const DlReq& rq, const JobContext& ctx, const std::shared_ptr<Task>& task) {
  return run_download_job(rq, google_client_new(ctx.google, rq.k), ctx.cfg, task);
}

Result<std::string> run_download_job(const DlReq& rq, const GoogleClient& client, const Settings& cfg,
                                     const std::shared_ptr<Task>& task) {

  // A folder typed with a blank in front is still that folder; a relative
  // path would land below whatever folder the program runs in.
  const fs::path out(std::string(trim_white_space(rq.out)));
  if (!out.is_absolute()) {
    return fail(fmt::format("Nơi lưu phải là đường dẫn đầy đủ: {}", rq.out));
  }
  {
    std::error_code ec;
    fs::create_directories(out, ec);
    if (ec || !fs::is_directory(out)) {
      const std::string why = ec ? os_error_text(ec) : os_error_text(ENOTDIR);
      return fail(Error::with_cause_text(fmt::format("Không tạo được thư mục {}: {}", rq.out, why), why));
    }
    if (::access(out.c_str(), W_OK | X_OK) != 0) {
      const std::string why = os_error_text(errno);
      return fail(Error::with_cause_text(fmt::format("Không ghi được {}: {}", rq.out, why), why));
    }
  }

  set_stage(*task, "Đang đọc danh sách tệp trên Drive…");
  auto expanded = expand(rq, client, task);
  if (!expanded) return fail(std::move(expanded.error()));
  if (expanded->empty()) return fail("Không có tệp nào để tải.");

  std::string base;
  if (const std::string_view n = trim_white_space(rq.name); !n.empty()) {
    base = sanitize_name(n);
  } else if (rq.items.size() == 1) {
    base = sanitize_name(rq.items.front().name);
  } else {
    base = fmt::format("Brimvale-{}", default_archive_name(*task->clock));
  }
  const bool none = rq.mode == "none";
  const bool seven = rq.fmt == "7z";
  const std::string archive = none ? std::string() : fit_name_bytes(fmt::format("{}.{}", base, seven ? "7z" : "zip"), kMaxFinalNameBytes);
  const bool zip_all = !none && !seven && rq.mode == "all";
  std::vector<DlFile> files = make_names_unique(std::move(*expanded), archive, !zip_all, *task);

  const std::uint64_t total = listed_bytes(files);
  task->total = total;
  task->files = files.size();

  FlushTargets flush;
  // The part files it makes in the output folder, for the start-up sweep
  // after a kill; a job that cannot keep the record runs without.
  std::shared_ptr<JobParts> parts;
  if (auto root = temp_root(cfg.temp_dir, system_temp_dir())) parts = JobParts::make(*root, task->id);
  Result<std::string> summary;
  if (none) {
    set_stage_owned(*task, fmt::format("Đang tải {} tệp ({})…", files.size(), human_size(total)));
    if (auto r = download_files(std::move(files), client, task, out, &flush, parts); !r) {
      return fail(std::move(r.error()));
    }
    summary = fmt::format("Xong: {} tệp ({}) → {}", task->ok.load(), human_size(task->done.load()), rq.out);
  } else {
    auto root = temp_root(cfg.temp_dir, system_temp_dir());
    if (!root) return fail(std::move(root.error()));
    auto tmp = JobTempFolder::make(*root, "d", task->id, ::getpid());
    if (!tmp) return fail(std::move(tmp.error()));
    BundleJob job{
        .files = std::move(files),
        .base = archive.substr(0, archive.rfind('.')),
        .threshold = bundle_threshold(rq.small_mb),
        .all = rq.mode == "all",
        .level = std::min<std::uint32_t>(rq.level, 9),
        .out = out,
        .out_text = rq.out,
        .temp = tmp->path(),
        .client = client,
        .task = task,
        .flush = &flush,
        .parts = parts,
    };
    summary = seven ? run_7z_bundle(std::move(job)) : run_zip_bundle(std::move(job));
    if (!summary) return summary;
  }
  if (auto r = flush.flush(); !r) return fail(std::move(r.error()));
  return summary;
}

}  // namespace brimvale
