// JobTempFolder: the temporary folder of one job, removed with everything in
// it when the value goes, on every way out of the job.
//
// A job that gathers files before it writes its result (the 7z and ZIP "all"
// bundles, the pack step of an upload) keeps them in a folder of its own
// below the temporary root, named after the task and the process
// ("{letter}{task id}-{process id}"), made private (mode 0700, refused when
// someone else's). Nothing else is ever written there, so removing all of it
// loses nothing of the user's; a failed removal is left for the start-up
// sweep.
//
// Move-only; one owner thread.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "platform/error.hpp"

namespace brimvale {

class JobTempFolder {
 public:
  // The folder "{prefix}{task_id}-{pid}" below `root`, made now.
  static Result<JobTempFolder> make(const std::filesystem::path& root, std::string_view prefix,
                                    std::uint64_t task_id, pid_t pid);
  // Takes charge of a folder named by the caller (made or not yet).
  explicit JobTempFolder(std::filesystem::path path) : path_(std::move(path)) {}

  JobTempFolder(JobTempFolder&& o) noexcept : path_(std::exchange(o.path_, {})) {}
  JobTempFolder& operator=(JobTempFolder&& o) noexcept;
  JobTempFolder(const JobTempFolder&) = delete;
  JobTempFolder& operator=(const JobTempFolder&) = delete;
  ~JobTempFolder() { remove(); }

  const std::filesystem::path& path() const { return path_; }
  // Removes the folder and its content now.
  void remove();

 private:
  std::filesystem::path path_;
};

// JobParts: the part files a job makes in the user's folders (a download's
// "x.pdf.part", a bundle's "X.zip.part", a NAS copy's), noted as they are
// made in the file "parts" of the job's own record folder "o{task id}-{pid}"
// below the temporary root. A process killed mid-job leaves them visible
// where no walk of the program looks; the start-up sweep reads the record of
// a gone process (core/lib/leftovers.hpp) and removes those parts, and only
// those: each is noted with its device and inode, so a file that took the
// name since is left alone. The record goes with the value.
//
// The record is written through a shared mapping of the file, in chunks of
// kJobPartsChunk bytes: a note is a copy into memory that the kernel keeps
// for the file whatever happens to the process, so a note costs no system
// call and the workers do not queue on the file. A note that does not fit
// what is left of a chunk starts the next one; the rest stays zero bytes,
// which a reader skips to the next chunk. Notes are copied one at a time, the
// first byte last, so a kill leaves at most the last note unfinished, with a
// zero byte where it begins. Where no chunk can be mapped (or a note is longer
// than a chunk) the notes are written to the file from there on, one write
// each.
//
// Thread-safe: the job's workers note their parts at once.
class JobParts {
 public:
  // The record of task `task_id` of this process; none when it cannot be
  // made (the job then runs without, as it did before).
  static std::shared_ptr<JobParts> make(const std::filesystem::path& temp_root, std::uint64_t task_id);
  ~JobParts();
  JobParts(const JobParts&) = delete;
  JobParts& operator=(const JobParts&) = delete;

  // Notes the part `name` just made in the folder open as `dir` (or -1: by
  // its path), whose path is `folder`; `part_fd`, when given, is the part's
  // own descriptor, which tells its identity without a look-up of the name.
  void note(int dir, std::string_view name, const std::filesystem::path& folder, int part_fd = -1);

 private:
  JobParts(JobTempFolder folder, int log) : folder_(std::move(folder)), log_(log) {}
  // Room for `bytes` in the mapped record, or null when there is none. Under `mu_`.
  char* reserve_locked(std::size_t bytes);

  JobTempFolder folder_;
  int log_ = -1;
  std::mutex mu_;
  std::vector<char*> chunks_;  // mapped, in file order
  std::size_t used_ = 0;       // bytes taken in the last chunk
  bool by_write_ = false;      // no chunk could be mapped: notes are written from write_at_
  off_t write_at_ = 0;
};

// The record's chunk size: notes never cross a multiple of it.
inline constexpr std::size_t kJobPartsChunk = 64 << 10;

// The name of the record file in a job's record folder.
inline constexpr std::string_view kJobPartsFile = "parts";

}  // namespace brimvale
