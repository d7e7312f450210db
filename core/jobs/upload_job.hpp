// The upload job: what runs under a task after start_upload.
//
//   run_upload_job      list the chosen files, pack them when asked
//                       (core/jobs/upload_pack, in the temporary folder
//                       "t{task id}-{process id}" below the temporary root,
//                       removed on every way out), send them, and for Drive
//                       share what was made when asked (core/jobs/upload_share)
//   upload_items        the branch of the destination: one worker per file in
//                       the task's worker pool (Drive: core/jobs/upload_drive,
//                       Photos: core/jobs/upload_photos, NAS: here), then the
//                       summary "Xong: {ok} tệp ({size}){ · bỏ qua …}"
//                       (NAS: each file copied into the NAS folder under
//                       retry_item, skipped when the settings skip duplicates
//                       and a file of its size is there)
//
// Everything is reported through the Task: counters, log, error lines, made
// items, stage. The job runs on its runner's thread; workers on the workers
// pool's threads; the listing on the blocking pool.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/jobs/upload_request.hpp"
#include "core/lib/scan_local.hpp"
#include "core/task/job_context.hpp"
#include "core/task/runner.hpp"
#include "core/task/task.hpp"
#include "platform/error.hpp"

namespace brimvale {

// The body of one upload task (for start_task / register_task).
JobBody upload_job_body(UpReq rq);

// The job itself: the summary text, or the error that failed it.
Result<std::string> run_upload_job(const UpReq& rq, const std::shared_ptr<JobContext>& ctx,
                                   const std::shared_ptr<Task>& task);

// Sends the files to `dest` and returns the summary.
Result<std::string> upload_items(std::vector<LocalFile> items, const std::shared_ptr<JobContext>& ctx,
                                 const std::shared_ptr<Task>& task, const Dest& dest);

// "Xong: {ok} tệp ({human_size done})", then " · bỏ qua {skip} tệp {reason}"
// when skip is not 0 (reason "đã có", or for Photos "không phải ảnh/video hoặc
// đã gửi").
std::string upload_summary(std::uint64_t ok, std::uint64_t done, std::uint64_t skip, bool photos);

// ---- the NAS branch, for tests ----

// The target of each item below `folder`: the rel's components, each written
// with the real bytes of the source's name where the rel shows it lossily.
// Targets that would meet on a case-insensitive NAS ("A.jpg", "a.JPG") are made
// unique with " (2)", " (3)" … before the extension; `renamed` receives one
// "old → new" pair per changed item. `hidden_part`, when given, receives for
// each item whether its part name is another item's target name (its copy
// then goes through the writer's hidden part name).
std::vector<std::filesystem::path> nas_targets(const std::filesystem::path& folder,
                                               const std::vector<LocalFile>& items,
                                               std::vector<std::pair<std::string, std::string>>* renamed,
                                               std::vector<bool>* hidden_part = nullptr);

}  // namespace brimvale
