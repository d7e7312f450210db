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
#include <string_view>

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
// Thread-safe: the job's workers note their parts at once (one append each).
class JobParts {
 public:
  // The record of task `task_id` of this process; none when it cannot be
  // made (the job then runs without, as it did before).
  static std::shared_ptr<JobParts> make(const std::filesystem::path& temp_root, std::uint64_t task_id);
  ~JobParts();
  JobParts(const JobParts&) = delete;
  JobParts& operator=(const JobParts&) = delete;

  // Notes the part `name` just made in the folder open as `dir` (or -1: by
  // its path), whose path is `folder`.
  void note(int dir, std::string_view name, const std::filesystem::path& folder);

 private:
  JobParts(JobTempFolder folder, int log) : folder_(std::move(folder)), log_(log) {}
  JobTempFolder folder_;
  int log_ = -1;
};

// The name of the record file in a job's record folder.
inline constexpr std::string_view kJobPartsFile = "parts";

}  // namespace brimvale
