// FlushTargets: the file systems a job wrote files to, flushed once at its end.
//
// Network file systems (NFS, SMB) and full disks may report a failed write
// only when the data is written back, long after close(). A job that says
// "done" must have seen its data reach the target, yet an fsync per file
// would make jobs of many small files crawl. So each file's folder is noted as
// it is written, one folder per file system is kept open, and `flush` runs
// syncfs once on each before the job reports its result.
//
// Threads: `note` may be called from any number of workers at once; `flush`
// from the job's thread once the workers have ended.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <string>

#include "platform/error.hpp"
#include "platform/mutex.hpp"

namespace brimvale {

class FlushTargets {
 public:
  FlushTargets() = default;
  FlushTargets(const FlushTargets&) = delete;
  FlushTargets& operator=(const FlushTargets&) = delete;
  ~FlushTargets();

  // Remembers the file system of `dir` (a folder that received a file).
  // A folder that cannot be opened is passed over: its write then already failed.
  void note(const std::filesystem::path& dir);

  // syncfs on every noted file system; the first failure is
  // "Không ghi được {folder}: {system text}". Forgets them afterwards.
  Result<void> flush();

  // The number of file systems noted (for tests).
  std::size_t size() const;

 private:
  struct Target {
    int fd = -1;
    std::string dir;
  };
  mutable Mutex mu_;
  std::map<dev_t, Target> targets_ GUARDED_BY(mu_);
};

}  // namespace brimvale
