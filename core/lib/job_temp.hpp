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

}  // namespace brimvale
