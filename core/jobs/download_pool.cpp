/*
 * Downloads whole files into a local folder through the task's worker pool. download_files builds
 * one read-only DownloadCtx, shared by all workers, and run_pool hands each file to
 * download_file_task. Each worker runs under retry_item: it skips a file already present at the
 * listed size, and otherwise opens the file's parent folder through the shared NasFolders and
 * downloads into it.
 */
#include "core/jobs/download_pool.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "core/jobs/drive_download.hpp"
#include "core/jobs/nas_copy.hpp"
#include "core/task/pool.hpp"

namespace brimvale {

void download_file_task(const std::string& name, const DlFile& file, const DownloadCtx& ctx) {
  Task& task = *ctx.task;
  retry_item(ctx.task, name, [&]() -> Result<void> {
    const std::filesystem::path target = join_path(ctx.out, file.rel);
    struct stat st{};
    // Skip only when Drive lists a size, lstat (not following a link) finds a regular file, and
    // the sizes match: listed 1000, on disk 1000 → skip += 1, done += 1000.
    if (file.item.size != 0 && ::lstat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        static_cast<std::uint64_t>(st.st_size) == file.item.size) {
      task.skip.fetch_add(1);
      task.done.fetch_add(file.item.size);
      return {};
    }
    const std::filesystem::path rel(file.rel);
    auto folder = ctx.folders->open(rel.parent_path());
    if (!folder) {
      ctx.folders->forget();
      // ELOOP means a link on the folder path, reported at the opener's `at` path; any other errno
      // is a plain write error.
      if (folder.error().error == ELOOP) return fail(nas_link_error(target, folder.error().at));
      return fail(write_error(target, folder.error().error));
    }
    if (auto r = download_drive_file_at(ctx.client, task, file.item, (*folder)->fd.get(), rel.filename().native(),
                                        target, file.hidden_part, ctx.parts.get());
        !r) {
      // The next attempt opens the folders afresh from their paths.
      ctx.folders->forget();
      return r;
    }
    task.ok.fetch_add(1);
    // exchange makes only the first success in a folder note it, so each folder reaches the flush
    // list once.
    if (ctx.flush && !(*folder)->noted.exchange(true)) ctx.flush->note((*folder)->path);
    return {};
  });
}

Result<void> download_files(std::vector<DlFile> files, const GoogleClient& client,
                            const std::shared_ptr<Task>& task, const std::filesystem::path& folder,
                            FlushTargets* flush, std::shared_ptr<JobParts> parts) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);  // the chosen folder itself may be a link: the user's
  auto ctx = std::make_shared<const DownloadCtx>(
      DownloadCtx{client, folder, task, flush, std::make_shared<NasFolders>(folder), std::move(parts)});
  // The lambda holds the shared_ptr, keeping the context alive for every worker.
  return run_pool(task, std::move(files),
                  [ctx](DlFile file) { download_file_task(file.rel, file, *ctx); });
}

}  // namespace brimvale
