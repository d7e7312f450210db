// run_download_job: the body of a download task.
//
// The runner (core/task) calls it once the task holds a job permit. It builds
// the Google client of the request's account, creates the output folder,
// expands the chosen items into a flat list of files with relative paths
// (`DlFile`: folders listed depth-first, Google-native documents named with
// their export extension, kinds that cannot be downloaded skipped with a log
// line), sets `total` and `files`, and fetches the files in one of three ways:
//   mode "none"             every file whole below the output folder
//   any format but "7z"     a ZIP bundle written while the files arrive
//   format "7z"             files gathered in a temporary folder, then packed
// It returns the one-line summary or the error the runner turns into the
// failed state; per-file failures go to the task's error list instead.
//
// Local names: the relative path of every file is made of cleaned names, each
// cut to what the file system takes (room left for ".part"), and made unique
// within the job without regard to letter case ("x.pdf", "x (2).pdf"), with a
// log line for each renamed file; the same Drive file picked twice is fetched
// once. The output folder is the request's `out` with white space trimmed; it
// must be an absolute path. Once everything is written, each file system that
// received files is flushed once (syncfs) before the job reports its result.
//
// Threads: runs on the job's thread; its pools run workers on the workers pool.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/google/client.hpp"
#include "core/google/item.hpp"
#include "core/jobs/download_request.hpp"
#include "core/task/job_context.hpp"
#include "core/task/task.hpp"
#include "platform/error.hpp"

namespace brimvale {

// One file of a download job.
struct DlFile {
  Item item;
  // Its path below the output folder (and its entry name in a bundle):
  // cleaned names joined by "/".
  std::string rel;
  // Its part name is another file's name in the job: it is written under
  // the writer's hidden part name instead.
  bool hidden_part = false;
};

// The sizes Drive lists for `files`, added up to at most 2^64-1 (a listed
// size near 2^64 must not wrap the sum round to a small one).
std::uint64_t listed_bytes(const std::vector<DlFile>& files);

// The current local date and time as "%Y%m%d-%H%M", from the task's clock.
std::string default_archive_name(const Clock& clock);

// `folder` with `name` appended as one more path component ("/" inside a
// relative path separates further components).
std::filesystem::path join_path(const std::filesystem::path& folder, std::string name);

// Whether a file goes into the ZIP bundle by its size: strictly below the
// threshold of max(small_mb, 1) MiB (saturating for huge values).
std::uint64_t bundle_threshold(std::uint64_t small_mb);

Result<std::string> run_download_job(const DlReq& rq, const JobContext& ctx,
                                     const std::shared_ptr<Task>& task);
// The same with the client given (tests hand in one wired to a fake Drive).
Result<std::string> run_download_job(const DlReq& rq, const GoogleClient& client, const Settings& cfg,
                                     const std::shared_ptr<Task>& task);

}  // namespace brimvale
