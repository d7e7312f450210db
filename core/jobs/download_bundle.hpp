// The two bundle modes of a download job and their per-file pieces.
//
// ZIP (any format but "7z"): a writer on the blocking pool (write_bundle_zip)
// takes finished files over a bounded channel while one `fetch_for_bundle`
// worker per file fetches it:
//   below the threshold, or a Google document (exported)  into the archive,
//                       held in memory up to kMemoryBodyCap while the job's
//                       body budget (kBundleBodyBytes) has room, else
//                       through a temporary file (same entry);
//   other files, mode "all"      into the archive through a temporary file;
//   other files, other modes     downloaded whole below the output folder.
// At level > 0 each worker compresses its Deflate entry's body itself, in
// memory or into another temporary file, and the writer only copies it in.
// 7z: the files that do not go into the archive are downloaded whole first,
// then the others into the temporary folder, then packed on the blocking pool.
//
// Both write "<name>.zip.part" / "<name>.7z.part" with the part-file writer
// and rename it at the end, so a run that fails never destroys an earlier
// archive of that name, and neither writes through a link nor takes the name
// of a file already there. Their temporary folder is the caller's
// (a JobTempFolder, gone on every way out).
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <optional>
#include <span>

#include "core/google/client.hpp"
#include "core/jobs/download_job.hpp"
#include "core/lib/job_temp.hpp"
#include "core/pack/bundle_zip.hpp"
#include "core/lib/scan_local.hpp"
#include "core/jobs/flush_targets.hpp"
#include "core/task/task.hpp"
#include "platform/error.hpp"

namespace brimvale {

struct BundleJob {
  std::vector<DlFile> files;
  std::string base;             // archive name without extension
  std::uint64_t threshold = 0;  // bytes; a file strictly below it is small
  bool all = false;             // mode "all": every file into the archive
  std::uint32_t level = 0;      // 0..9
  std::filesystem::path out;    // output folder
  std::string out_text;         // the output folder as the request gave it
  std::filesystem::path temp;   // the job's temporary folder (made and removed by the caller)
  GoogleClient client;
  std::shared_ptr<Task> task;
  FlushTargets* flush = nullptr;
  std::shared_ptr<JobParts> parts;  // the job's record of its part files; may be null
};

// A body larger than this never stays in memory: it goes through a temporary file.
inline constexpr std::uint64_t kMemoryBodyCap = std::uint64_t{4} << 20;
// What the bodies of one ZIP bundle hold in memory at most, from their fetch
// until the writer has added them (raw and compressed bytes alike).
inline constexpr std::uint64_t kBundleBodyBytes = std::uint64_t{96} << 20;

// What the fetch workers of one ZIP bundle share.
struct BundleCtx {
  Sender<BundleMessage> tx;
  GoogleClient client;
  std::filesystem::path out;
  std::filesystem::path temp;
  std::shared_ptr<Task> task;
  std::uint64_t threshold = 0;
  bool bundle_all = false;
  FlushTargets* flush = nullptr;
  std::shared_ptr<JobParts> parts;           // may be null
  std::shared_ptr<BundleBodyBudget> budget;  // shared by the workers
  std::uint32_t level = 0;                   // the archive's; workers compress the bodies at it
  // Files handed to the writer (each also counted in the task's `ok`), so the
  // run can count instead what the finished archive holds.
  std::shared_ptr<std::atomic<std::uint64_t>> handed = std::make_shared<std::atomic<std::uint64_t>>(0);
};

// The worker of one file of a ZIP bundle; `temp_name` names its temporary file
// inside the job's temporary folder. Never fails (records its own outcome).
void fetch_for_bundle(const std::string& name, const DlFile& file, const BundleCtx& ctx,
                      const std::string& temp_name);

// The error of a hand-over to a writer that has stopped.
Error bundle_stopped_error();

// (small, large): the files strictly below the threshold, and the others.
std::pair<std::vector<DlFile>, std::vector<DlFile>> split_small_files(std::vector<DlFile> files,
                                                                      std::uint64_t threshold);

// The next file of `rest` that arrived below `folder`, as an archive entry
// (files that are missing are passed over); advances `rest`.
std::optional<LocalFile> next_downloaded_file(std::span<const DlFile>& rest, const std::filesystem::path& folder);

// Process-wide, once at start-up (the program's, the test driver's, a
// benchmark's): every allocation past 1 MiB is mapped on its own and given
// back to the system when freed. A ZIP bundle's bodies are allocated on fetch
// threads and freed on the writer's thread; glibc raises its mmap threshold
// after the first large free, after which such buffers come from per-thread
// heaps that keep the freed memory, and the bundle holds far more than its
// body budget (600 bodies of 1 MiB: 118 MiB at the peak with this, 201 MiB
// without).
void map_large_allocations();

Result<std::string> run_zip_bundle(BundleJob job);
Result<std::string> run_7z_bundle(BundleJob job);

}  // namespace brimvale
