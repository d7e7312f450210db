// The upload's Drive branch: one worker per file, each putting its file into
// the item's folder below the destination folder as a new Drive file.
//
//   upload_drive_items   the branch: the shared context, the stage, the pool
//   upload_to_drive      one file under retry_item (up to four attempts)
//
// Each attempt makes sure of the item's folder (ensure_folder_path; every
// folder created once per job whatever the number of workers), records what
// the job made, skips a file the folder already holds under the same name and
// size when `skip_dup` is on (each folder listed once per job, before the
// job's own uploads), and otherwise uploads the file (upload_file: multipart
// up to 5 MiB, else a resumable session). `done` follows the bytes Drive
// confirms and is taken back when an attempt fails.
//
// Made items (what the share step may open to anyone with the link): the
// highest folder of the item's path that this job created; when every folder
// of the path existed before (or the file lies directly in the destination
// folder), the file itself, uploaded or found already there. A folder that was
// there before the job is never recorded, so sharing never opens files the
// user did not choose.
//
// Threads: the branch runs on the job's thread, the workers on the workers
// pool's; they share the context read-only (DriveCtx guards its own caches).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/google/client.hpp"
#include "core/google/folders.hpp"
#include "core/lib/dest.hpp"
#include "core/lib/settings.hpp"
#include "core/lib/scan_local.hpp"
#include "core/task/task.hpp"
#include "platform/error.hpp"

namespace brimvale {

// What the Drive workers of one upload share.
struct DriveUploadCtx {
  GoogleClient client;             // the destination account's client
  std::string k;                   // its account key, for made items
  std::shared_ptr<DriveCtx> drive; // rooted at the destination folder
  std::shared_ptr<Task> task;
  std::uint64_t chunk_mb = 0;
  bool skip_dup = false;
};

// Runs one upload_to_drive per item, in the order given, under the task's
// pool. Ok, or "Đã huỷ" when the task was cancelled; failures of single files
// are the task's error lines, never this call's.
Result<void> upload_drive_items(std::vector<LocalFile> items, GoogleClient client, const Settings& cfg,
                                const std::shared_ptr<Task>& task, const DestDrive& dest);

// Puts one file into Drive (see above); reports only through the task.
void upload_to_drive(const std::string& label, const LocalFile& file, const std::shared_ptr<Task>& task,
                     const std::shared_ptr<const DriveUploadCtx>& ctx);

}  // namespace brimvale
