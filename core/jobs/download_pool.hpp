// The whole-file download pool and its worker.
//
// `download_files` runs one `download_file_task` per file through the task's
// worker pool (core/task run_pool: at most `limit` at once, none started while
// paused, the automatic thread count, "Đã huỷ" once every started worker has
// ended after a cancellation). Each worker keeps its file in the task's list
// of items in progress and runs under retry_item (4 attempts, 1/3/9 s); it
// skips a file already present with the Drive size (size not 0): `skip` += 1,
// `done` += size; otherwise it downloads it (download_drive_file) and counts
// `ok`. The pool itself fails only by cancellation.
//
// Threads: download_files blocks the job's thread; workers run on the workers pool.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/google/client.hpp"
#include "core/jobs/download_job.hpp"
#include "core/jobs/flush_targets.hpp"
#include "core/jobs/nas_folders.hpp"
#include "core/lib/job_temp.hpp"
#include "core/task/task.hpp"
#include "platform/error.hpp"

namespace brimvale {

// What every worker of one pool shares (read-only).
struct DownloadCtx {
  GoogleClient client;
  std::filesystem::path out;  // the folder the files land below
  std::shared_ptr<Task> task;
  // Notes the folders written to, for the job's final flush; null for a
  // temporary folder whose files only feed an archive.
  FlushTargets* flush = nullptr;
  // The folders below `out`, each opened once without following a link.
  std::shared_ptr<NasFolders> folders;
  // The job's record of the part files it makes; may be null.
  std::shared_ptr<JobParts> parts;
};

// The worker of one file; never fails (it records its own outcome).
void download_file_task(const std::string& name, const DlFile& file, const DownloadCtx& ctx);

// Downloads every file below `folder`. Ok, or "Đã huỷ".
Result<void> download_files(std::vector<DlFile> files, const GoogleClient& client,
                            const std::shared_ptr<Task>& task, const std::filesystem::path& folder,
                            FlushTargets* flush, std::shared_ptr<JobParts> parts = nullptr);

}  // namespace brimvale
