#include "core/jobs/download_pool.hpp"

#include <sys/stat.h>

#include "core/jobs/drive_download.hpp"
#include "core/task/pool.hpp"

namespace brimvale {

void download_file_task(const std::string& name, const DlFile& file, const DownloadCtx& ctx) {
  Task& task = *ctx.task;
  retry_item(ctx.task, name, [&]() -> Result<void> {
    const std::filesystem::path target = join_path(ctx.out, file.rel);
    struct stat st{};
    if (file.item.size != 0 && ::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        static_cast<std::uint64_t>(st.st_size) == file.item.size) {
      task.skip.fetch_add(1);
      task.done.fetch_add(file.item.size);
      return {};
    }
    if (auto r = download_drive_file(ctx.client, task, file.item, target); !r) return r;
    task.ok.fetch_add(1);
    if (ctx.flush) ctx.flush->note(target.parent_path());
    return {};
  });
}

Result<void> download_files(std::vector<DlFile> files, const GoogleClient& client,
                            const std::shared_ptr<Task>& task, const std::filesystem::path& folder,
                            FlushTargets* flush) {
  auto ctx = std::make_shared<const DownloadCtx>(DownloadCtx{client, folder, task, flush});
  return run_pool(task, std::move(files),
                  [ctx](DlFile file) { download_file_task(file.rel, file, *ctx); });
}

}  // namespace brimvale
